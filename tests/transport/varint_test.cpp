/*
 * Tests the variable-length integers of voice packets through write_varint() and read_varint().
 * One table is checked in both directions, a second only for reading, and a third for input that
 * ends too early. The reader takes a span by reference and moves it past what it read, so the
 * tests also check what is left in the cursor.
 */
#include "transport/varint.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvin::transport {
namespace {

using test::Bytes;
using test::from_hex;

struct VarintCase {
    std::int64_t value;
    const char* hex;
};

// Positive values come in pairs around each change of length: 0x3FFF is the last to fit two bytes,
// 0x4000 the first to need three. From -1 to -4 the complement sits in the low two bits of fc, so
// -4 gives ff. Lower values are f8 followed by the varint of the complement: -129 becomes f8 and
// then 128 as 80 80.
std::vector<VarintCase> canonical_cases() {
    return {
        {0, "00"},
        {127, "7f"},
        {128, "80 80"},
        {0x3FFF, "bf ff"},
        {0x4000, "c0 40 00"},
        {0x1FFFFF, "df ff ff"},
        {0x200000, "e0 20 00 00"},
        {0xFFFFFFF, "ef ff ff ff"},
        {0x10000000, "f0 10 00 00 00"},
        {0xFFFFFFFF, "f0 ff ff ff ff"},
        {0x100000000, "f4 00 00 00 01 00 00 00 00"},
        {std::numeric_limits<std::int64_t>::max(), "f4 7f ff ff ff ff ff ff ff"},
        {-1, "fc"},
        {-4, "ff"},
        {-5, "f8 04"},
        {-129, "f8 80 80"},
        {std::numeric_limits<std::int64_t>::min(), "f8 f4 7f ff ff ff ff ff ff ff"},
    };
}

class CanonicalVarint : public ::testing::TestWithParam<VarintCase> {};

TEST_P(CanonicalVarint, IsWrittenInItsShortestFormAndReadBack) {
    Bytes written;
    write_varint(GetParam().value, written);
    EXPECT_EQ(written, from_hex(GetParam().hex));

    std::span<const std::uint8_t> cursor(written);
    const auto read = read_varint(cursor);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, GetParam().value);
    EXPECT_TRUE(cursor.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CanonicalVarint, ::testing::ValuesIn(canonical_cases()));

// Forms a peer may send although the writer never produces them.
class LenientVarint : public ::testing::TestWithParam<VarintCase> {};

TEST_P(LenientVarint, IsRead) {
    const Bytes bytes = from_hex(GetParam().hex);
    std::span<const std::uint8_t> cursor(bytes);
    const auto read = read_varint(cursor);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, GetParam().value);
    EXPECT_TRUE(cursor.empty());
}

// Each f8 complements what follows, so in f8 f8 05 the inner value is -6 and the outer one 5
// again.
INSTANTIATE_TEST_SUITE_P(NonCanonicalForms, LenientVarint,
                         ::testing::Values(VarintCase{5, "80 05"},                          // longer than needed
                                           VarintCase{5, "f3 00 00 00 05"},                 // low bits of 0xF0 ignored
                                           VarintCase{9, "f7 00 00 00 00 00 00 00 09"},     // low bits of 0xF4 ignored
                                           VarintCase{-1, "f4 ff ff ff ff ff ff ff ff"},    // 64 bits read as signed
                                           VarintCase{-2, "fd"}, VarintCase{-3, "fe"},
                                           VarintCase{0, "f8 fc"},                          // NOT of -1
                                           VarintCase{5, "f8 f8 05"}));                     // nested negation

class TruncatedVarint : public ::testing::TestWithParam<const char*> {};

// A failed read must leave the cursor at the start, also when the prefix f8 was read and only the
// nested number is cut off, as in f8 80.
TEST_P(TruncatedVarint, FailsWithoutMovingTheCursor) {
    const Bytes bytes = from_hex(GetParam());
    std::span<const std::uint8_t> cursor(bytes);
    const auto read = read_varint(cursor);
    ASSERT_TRUE(read.has_error());
    EXPECT_EQ(read.error().message(), "unexpected end of voice packet");
    EXPECT_EQ(cursor.size(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(EveryForm, TruncatedVarint,
                         ::testing::Values("", "80", "c0 00", "e0 00 00", "f0 00 00 00", "f4 00 00 00 00 00 00 00",
                                           "f8", "f8 f8", "f8 80"));

// The values take one, two and one bytes, so only the final 01 remains.
TEST(Varint, ReadingAdvancesTheCursorPastEachValue) {
    const Bytes bytes = from_hex("7f 80 80 fc 01");
    std::span<const std::uint8_t> cursor(bytes);
    for (const std::int64_t expected : {127, 128, -1}) {
        const auto read = read_varint(cursor);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected);
    }
    EXPECT_EQ(cursor.size(), 1U);
}

}  // namespace
}  // namespace orvin::transport
