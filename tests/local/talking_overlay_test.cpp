// The talking overlay block as the in-game overlay reads it.
#include "local/talking_overlay.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <numeric>
#include <thread>

namespace orvin::test {
namespace {
namespace layout = local::overlay_layout;

class OverlayBlock : public testing::Test {
protected:
    app::LocalBlockNames names = unique_block_names();
    // Must stay below `names`, since members are initialised in declaration order and this one
    // reads the block name.
    ForeignBlock overlay_reader{names.talking_overlay, layout::size};  // the overlay's own view

    std::vector<std::uint32_t> slots() {
        std::vector<std::uint32_t> ids;
        // Sixteen ids of 4 bytes fill offsets 12 to 75, right behind the count at 8.
        for (std::size_t i = 0; i < 16; ++i) ids.push_back(overlay_reader.u32(12 + 4 * i));
        return ids;
    }
    std::uint64_t updated_ms() {
        // The 64-bit time is put together from its low word at 80 and its high word at 84.
        return overlay_reader.u32(80) | static_cast<std::uint64_t>(overlay_reader.u32(84)) << 32;
    }
};

TEST_F(OverlayBlock, CreationWritesTheInitialBlockOverOldContents) {
    // A leftover count from an earlier run: creation has to clear it although the block already
    // exists.
    overlay_reader.set_u32(8, 5);
    auto overlay = local::TalkingOverlay::create(names.talking_overlay);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay_reader.u32(0), 0xDEADBEEFu);
    EXPECT_EQ(overlay_reader.u32(4), 1u);
    for (std::size_t offset = 8; offset < layout::size; offset += 4) EXPECT_EQ(overlay_reader.u32(offset), 0u) << offset;
}

TEST_F(OverlayBlock, TalkingRoutePublishesUpToSixteenIds) {
    // The bridge gets the fixture's names, so it writes into the very block that overlay_reader
    // has open.
    TestBridge bridge("", names);
    HttpClient client(bridge.port());
    struct Case {
        std::vector<std::uint32_t> sent;
        std::uint32_t count;
    };
    std::vector<std::uint32_t> twenty(20);
    std::iota(twenty.begin(), twenty.end(), 100u);
    // Order matters: twenty ids (100 to 119) are cut to the first sixteen, and the empty list
    // after them shows that old ids are wiped and not just left behind a count of 0.
    const Case cases[] = {{{7, 20}, 2}, {twenty, 16}, {{}, 0}};
    for (const auto& c : cases) {
        nlohmann::json body = {{"formids", c.sent}};
        ASSERT_EQ(client.post_json("/talking", body.dump()).status, 200u);
        EXPECT_EQ(overlay_reader.u32(0), 0xDEADBEEFu);
        EXPECT_EQ(overlay_reader.u32(8), c.count);
        std::vector<std::uint32_t> expected(c.sent.begin(), c.sent.begin() + c.count);
        // Slots behind the count must read zero: {7, 20} becomes 7, 20 and fourteen zeros.
        expected.resize(16, 0);
        EXPECT_EQ(slots(), expected);
        EXPECT_EQ(overlay_reader.u32(76), 0u);
    }
    const std::uint64_t before = updated_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.post_json("/talking", R"({"formids":[1]})");
    // The stamp counts milliseconds, so a post made after a 20 ms sleep must be at least 20
    // higher.
    EXPECT_GE(updated_ms(), before + 20);
    // A refused body leaves the block as it was.
    EXPECT_EQ(client.post_json("/talking", R"({"formids":[-1]})").status, 422u);
    // Count 1 and id 1 come from the last accepted post; -1 does not fit an unsigned id.
    EXPECT_EQ(overlay_reader.u32(8), 1u);
    EXPECT_EQ(overlay_reader.u32(12), 1u);
}

TEST(TalkingOverlayCreation, FailureNamesTheStep) {
    // A name the system refuses: POSIX allows no slash after the first, Windows no unknown
    // namespace before a backslash.
#ifdef _WIN32
    auto overlay = local::TalkingOverlay::create("NoSuchNamespace\\orvin-overlay");
#else
    auto overlay = local::TalkingOverlay::create("/no/slashes/allowed/inside");
#endif
    ASSERT_FALSE(overlay);
    // The step has the same name on both platforms, so the POSIX branch expects the Windows call's
    // name too.
    EXPECT_TRUE(overlay.error().message().starts_with("CreateFileMapping: ")) << overlay.error().message();
}

}  // namespace
}  // namespace orvin::test
