#include "local/link_context.hpp"

#include <gtest/gtest.h>

namespace orvin::local {
namespace {

TEST(LinkContext, IsPrefixAndCellCutTo256Bytes) {
    const auto context = link_context(std::string(300, 'c'));
    ASSERT_EQ(context.size(), 256u);
    EXPECT_EQ(std::string(context.begin(), context.begin() + 12), std::string("dovez-orvin\0", 12));
    EXPECT_EQ(context.back(), 'c');
    EXPECT_EQ(link_context("").size(), 12u);
}

// What a Mumble client linked to the block sends: the game's name, a zero byte, the context.
TEST(LinkContext, PluginContextIsTheGameNameAndTheBlocksContext) {
    EXPECT_EQ(plugin_context("Riverwood"), std::string("Tessaland Realm\0dovez-orvin\0Riverwood", 37));
    EXPECT_EQ(plugin_context(std::string(300, 'c')).size(), 15u + 1u + 256u);
}

}  // namespace
}  // namespace orvin::local
