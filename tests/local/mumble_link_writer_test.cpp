// The Mumble Link writer against a block created the way a Mumble client creates it.
#include "local/mumble_link_writer.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {
namespace layout = local::link_layout;
using Attachment = local::MumbleLinkWriter::Attachment;

std::u16string utf16_at(const std::uint8_t* bytes, std::size_t offset, std::size_t max_units) {
    std::u16string text;
    for (std::size_t i = 0; i < max_units; ++i) {
        const char16_t unit = static_cast<char16_t>(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8);
        if (unit == 0) break;
        text += unit;
    }
    return text;
}

const local::Orientation moved{{1, 2, 3}, {0.5f, 0, 0.5f}, {0, 1, 0}};

class MumbleLink : public testing::Test {
protected:
    std::string name = unique_block_names().mumble_link;

    void update_times(local::MumbleLinkWriter& writer, int n) {
        for (int i = 0; i < n; ++i) writer.update(moved, moved);
    }
};

TEST_F(MumbleLink, WritesTheWholeBlockAtThePublishedOffsets) {
    ForeignBlock mumble(name, layout::size);
    local::MumbleLinkWriter writer(name, "Tessaland Realm", "Tessaland Realm proximity voice bridge");
    ASSERT_EQ(writer.attachment(), Attachment::active);
    writer.set_context(std::vector<std::uint8_t>{'d', 0, 'x'});
    writer.set_identity("{\"name\":\"Zoë\"}");
    writer.update({{1.5f, 2.5f, 3.5f}, {0, 0, 1}, {0, 1, 0}}, {{4, 5, 6}, {1, 0, 0}, {0, 0, 1}});

    EXPECT_EQ(mumble.u32(0), 2u);
    EXPECT_EQ(mumble.u32(4), 1u);
    const float expected_floats[] = {1.5f, 2.5f, 3.5f, 0, 0, 1, 0, 1, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(mumble.f32(8 + 4 * i), expected_floats[i]) << i;
    const float camera_floats[] = {4, 5, 6, 1, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(mumble.f32(556 + 4 * i), camera_floats[i]) << i;
    EXPECT_EQ(utf16_at(mumble.bytes(), 44, 256), u"Tessaland Realm");
    EXPECT_EQ(utf16_at(mumble.bytes(), 592, 256), u"{\"name\":\"Zoë\"}");
    EXPECT_EQ(mumble.u32(1104), 3u);
    EXPECT_EQ(mumble.bytes()[1108], 'd');
    EXPECT_EQ(mumble.bytes()[1110], 'x');
    EXPECT_EQ(utf16_at(mumble.bytes(), 1364, 2048), u"Tessaland Realm proximity voice bridge");
    EXPECT_EQ(std::memcmp(mumble.bytes(), writer.local_block().data(), layout::size), 0);
}

TEST_F(MumbleLink, LongTextsAreCut) {
    local::MumbleLinkWriter writer(name, "n", "d");
    writer.set_identity(std::string(300, 'i'));
    writer.set_context(std::vector<std::uint8_t>(300, 7));
    const auto* block = reinterpret_cast<const std::uint8_t*>(writer.local_block().data());
    EXPECT_EQ(utf16_at(block, 592, 256), std::u16string(255, u'i'));
    EXPECT_EQ(block[592 + 2 * 255], 0);
    EXPECT_EQ(block[1104], 0);      // context_len 256 = 0x100, little-endian
    EXPECT_EQ(block[1105], 1);
    EXPECT_EQ(block[1108 + 255], 7);
}

TEST_F(MumbleLink, AttachesAtTheNextHundredthUpdateWhenMumbleStartsLater) {
    local::MumbleLinkWriter writer(name, "n", "d");
    EXPECT_EQ(writer.attachment(), Attachment::closed);
    update_times(writer, 5);
    ForeignBlock mumble(name, layout::size);
    update_times(writer, 94);  // tick 99
    EXPECT_EQ(mumble.u32(0), 0u);
    update_times(writer, 1);  // tick 100
    EXPECT_EQ(writer.attachment(), Attachment::active);
    EXPECT_EQ(mumble.u32(4), 100u);
}

TEST_F(MumbleLink, TakesOverOnlyWhenTheOtherWriterStops) {
    ForeignBlock mumble(name, layout::size);
    mumble.set_u32(0, 2);
    mumble.set_u32(4, 7000);
    local::MumbleLinkWriter writer(name, "n", "d");
    EXPECT_EQ(writer.attachment(), Attachment::in_use);
    update_times(writer, 99);
    mumble.set_u32(4, 7050);  // the other game is still advancing its tick
    update_times(writer, 1);
    EXPECT_EQ(writer.attachment(), Attachment::in_use);
    EXPECT_EQ(mumble.u32(4), 7050u);  // never written while in use
    update_times(writer, 100);  // the other game stopped at 7050
    EXPECT_EQ(writer.attachment(), Attachment::active);
    EXPECT_EQ(mumble.u32(4), 200u);
}

TEST_F(MumbleLink, DeactivateZeroesTheSharedBlockAndKeepsTheLocalCopy) {
    ForeignBlock mumble(name, layout::size);
    local::MumbleLinkWriter writer(name, "n", "d");
    writer.set_identity("me");
    update_times(writer, 3);
    writer.deactivate();
    EXPECT_EQ(writer.attachment(), Attachment::closed);
    for (std::size_t i = 0; i < layout::size; ++i) ASSERT_EQ(mumble.bytes()[i], 0) << i;
    const auto* local_copy = reinterpret_cast<const std::uint8_t*>(writer.local_block().data());
    EXPECT_EQ(local_copy[0], 2);
    EXPECT_EQ(utf16_at(local_copy, 592, 256), u"me");
    update_times(writer, 97);  // tick 100: re-attaches to the cleared block
    EXPECT_EQ(writer.attachment(), Attachment::active);
    EXPECT_EQ(mumble.u32(0), 2u);
}

}  // namespace
}  // namespace orvin::test
