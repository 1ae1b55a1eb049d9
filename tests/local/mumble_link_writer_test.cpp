// The Mumble Link writer against a block created the way a Mumble client creates it, in the
// layout of Windows (UTF-16 texts) and of Linux (UTF-32 texts).
#include "local/mumble_link_writer.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {
namespace layout = local::link_layout;
using Attachment = local::MumbleLinkWriter::Attachment;

// The text at `offset` in units of `char_bytes`, up to its zero unit.
std::u32string text_at(const std::uint8_t* bytes, std::size_t offset, std::size_t max_units, std::size_t char_bytes = 2) {
    std::u32string text;
    for (std::size_t i = 0; i < max_units; ++i) {
        char32_t unit = 0;
        // Units are little-endian: with char_bytes 2 the bytes 3C D8 give 0x3C | 0xD8 << 8 =
        // 0xD83C. Surrogates are not joined, so a pair comes back as two elements.
        for (std::size_t b = 0; b < char_bytes; ++b) unit |= char32_t{bytes[offset + char_bytes * i + b]} << (8 * b);
        if (unit == 0) break;
        text += unit;
    }
    return text;
}

// The floats are mostly non-zero on purpose: after deactivate() a block of zeros then shows that
// something was wiped.
const local::Orientation moved{{1, 2, 3}, {0.5f, 0, 0.5f}, {0, 1, 0}};

class MumbleLink : public testing::Test {
protected:
    std::string name = unique_block_names().mumble_link;

    // One call advances the writer's tick by one, attached or not, so n counts ticks and not
    // writes to the shared block.
    void update_times(local::MumbleLinkWriter& writer, int n) {
        for (int i = 0; i < n; ++i) writer.update(moved, moved);
    }
};

TEST_F(MumbleLink, WritesTheWholeBlockAtThePublishedOffsetsOfEachPlatform) {
    struct Case {
        const char* platform;
        local::LinkLayout layout;
        std::size_t size, camera, identity, context_len, context, description;
    };
    // The offsets follow from the unit width. With 2 bytes the name takes 44 to 556 (256 units),
    // the camera's nine floats end at 592, the identity at 1104, the length at 1108, the 256
    // context bytes at 1364, and 2048 units of description at 5460. With 4 bytes only the three
    // texts double.
    const Case cases[] = {
        {"Windows", layout::utf16, 5460, 556, 592, 1104, 1108, 1364},
        {"Linux", layout::utf32, 10580, 1068, 1104, 2128, 2132, 2388},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        const std::string block_name = unique_block_names().mumble_link;
        // The block has to exist before the writer is built, because the constructor makes the
        // first attempt to attach and the next comes at tick 100.
        ForeignBlock mumble(block_name, c.size);
        local::MumbleLinkWriter writer(block_name, "Tessaland Realm", "Tessaland Realm proximity voice bridge", c.layout);
        ASSERT_EQ(writer.attachment(), Attachment::active);
        // The zero byte inside the context shows that its length field decides where it ends: the
        // 'x' behind the zero must still arrive.
        writer.set_context(std::vector<std::uint8_t>{'d', 0, 'x'});
        writer.set_identity("{\"name\":\"Zoë\"}");
        writer.update({{1.5f, 2.5f, 3.5f}, {0, 0, 1}, {0, 1, 0}}, {{4, 5, 6}, {1, 0, 0}, {0, 0, 1}});

        EXPECT_EQ(mumble.u32(0), 2u);
        EXPECT_EQ(mumble.u32(4), 1u);
        const float expected_floats[] = {1.5f, 2.5f, 3.5f, 0, 0, 1, 0, 1, 0};
        // Nine floats of 4 bytes from offset 8 end at 44, exactly where the name begins.
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(mumble.f32(8 + 4 * i), expected_floats[i]) << i;
        const float camera_floats[] = {4, 5, 6, 1, 0, 0, 0, 0, 1};
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(mumble.f32(c.camera + 4 * i), camera_floats[i]) << i;
        const std::size_t width = c.layout.char_bytes;
        EXPECT_EQ(text_at(mumble.bytes(), 44, 256, width), U"Tessaland Realm");
        EXPECT_EQ(text_at(mumble.bytes(), c.identity, 256, width), U"{\"name\":\"Zoë\"}");
        EXPECT_EQ(mumble.u32(c.context_len), 3u);
        EXPECT_EQ(mumble.bytes()[c.context], 'd');
        EXPECT_EQ(mumble.bytes()[c.context + 2], 'x');
        EXPECT_EQ(text_at(mumble.bytes(), c.description, 2048, width), U"Tessaland Realm proximity voice bridge");
        ASSERT_EQ(writer.local_block().size(), c.size);
        // Comparing whole blocks also covers the bytes that no check above reads, such as the rest
        // of each text field.
        EXPECT_EQ(std::memcmp(mumble.bytes(), writer.local_block().data(), c.size), 0);
    }
}

// Characters beyond the basic plane: one unit on Linux, a surrogate pair on Windows.
TEST_F(MumbleLink, WideCharactersFollowThePlatformsEncoding) {
    // No block exists under this name, so both writers stay detached and can share it; the name is
    // read from their local copies, which the constructor already fills.
    local::MumbleLinkWriter windows(name, "\xF0\x9F\x8E\xBB", "d", layout::utf16);
    local::MumbleLinkWriter linux_block(name, "\xF0\x9F\x8E\xBB", "d", layout::utf32);
    const auto* utf16 = reinterpret_cast<const std::uint8_t*>(windows.local_block().data());
    const auto* utf32 = reinterpret_cast<const std::uint8_t*>(linux_block.local_block().data());
    // U+1F3BB less 0x10000 is 0xF3BB: its upper bits 0x3C give 0xD83C and its lower ten bits 0x3BB
    // give 0xDFBB.
    EXPECT_EQ(text_at(utf16, 44, 256, 2), (std::u32string{0xD83C, 0xDFBB}));
    EXPECT_EQ(text_at(utf32, 44, 256, 4), U"\U0001F3BB");
}

TEST(MumbleLinkLayout, TheNativeLayoutIsThatOfTheSystemsWideCharacters) {
    EXPECT_EQ(layout::native.size, sizeof(wchar_t) == 2 ? 5460u : 10580u);
}

TEST_F(MumbleLink, LongTextsAreCut) {
    local::MumbleLinkWriter writer(name, "n", "d", layout::utf16);
    writer.set_identity(std::string(300, 'i'));
    writer.set_context(std::vector<std::uint8_t>(300, 7));
    const auto* block = reinterpret_cast<const std::uint8_t*>(writer.local_block().data());
    // The identity keeps 255 of its 300 units so that the 256th stays zero as terminator. The
    // context has a length field instead and fills all 256 bytes.
    EXPECT_EQ(text_at(block, layout::utf16.identity, 256), std::u32string(255, U'i'));
    EXPECT_EQ(block[592 + 2 * 255], 0);
    EXPECT_EQ(block[1104], 0);      // context_len 256 = 0x100, little-endian
    EXPECT_EQ(block[1105], 1);
    EXPECT_EQ(block[1108 + 255], 7);
}

TEST_F(MumbleLink, AttachesAtTheNextHundredthUpdateWhenMumbleStartsLater) {
    local::MumbleLinkWriter writer(name, "n", "d");
    EXPECT_EQ(writer.attachment(), Attachment::closed);
    update_times(writer, 5);
    ForeignBlock mumble(name, layout::native.size);
    // The five updates made before the block existed count too: 5 + 94 = 99, one short of the next
    // attempt, so the block is still untouched.
    update_times(writer, 94);  // tick 99
    EXPECT_EQ(mumble.u32(0), 0u);
    update_times(writer, 1);  // tick 100
    EXPECT_EQ(writer.attachment(), Attachment::active);
    // The tick written is the writer's own count since construction, not one that starts at
    // attachment.
    EXPECT_EQ(mumble.u32(4), 100u);
}

TEST_F(MumbleLink, TakesOverOnlyWhenTheOtherWriterStops) {
    ForeignBlock mumble(name, layout::native.size);
    // A non-zero version and tick make the block look like another game's, so the constructor
    // reports in_use and remembers tick 7000 for comparison.
    mumble.set_u32(0, 2);
    mumble.set_u32(4, 7000);
    local::MumbleLinkWriter writer(name, "n", "d");
    EXPECT_EQ(writer.attachment(), Attachment::in_use);
    update_times(writer, 99);
    mumble.set_u32(4, 7050);  // the other game is still advancing its tick
    update_times(writer, 1);
    EXPECT_EQ(writer.attachment(), Attachment::in_use);
    EXPECT_EQ(mumble.u32(4), 7050u);  // never written while in use
    // At tick 100 the writer saw 7050 instead of 7000 and held back. At tick 200 it sees 7050
    // again, takes the block over and writes its own tick, 200.
    update_times(writer, 100);  // the other game stopped at 7050
    EXPECT_EQ(writer.attachment(), Attachment::active);
    EXPECT_EQ(mumble.u32(4), 200u);
}

TEST_F(MumbleLink, DeactivateZeroesTheSharedBlockAndKeepsTheLocalCopy) {
    ForeignBlock mumble(name, layout::native.size);
    local::MumbleLinkWriter writer(name, "n", "d");
    writer.set_identity("me");
    update_times(writer, 3);
    writer.deactivate();
    EXPECT_EQ(writer.attachment(), Attachment::closed);
    for (std::size_t i = 0; i < layout::native.size; ++i) ASSERT_EQ(mumble.bytes()[i], 0) << i;
    const auto* local_copy = reinterpret_cast<const std::uint8_t*>(writer.local_block().data());
    EXPECT_EQ(local_copy[0], 2);
    EXPECT_EQ(text_at(local_copy, layout::native.identity, 256, layout::native.char_bytes), U"me");
    // deactivate() leaves the tick count alone, so 3 + 97 reaches 100. The zeroed block shows no
    // other writer, and it is taken at the first look.
    update_times(writer, 97);  // tick 100: re-attaches to the cleared block
    EXPECT_EQ(writer.attachment(), Attachment::active);
    EXPECT_EQ(mumble.u32(0), 2u);
}

}  // namespace
}  // namespace orvin::test
