/*
 * Feeds serialized protobuf bytes to a describer that has no schema, and compares the text it
 * makes from field numbers and wire types.
 */
#include "transport/wire_fields.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvin::transport {
namespace {
using test::Bytes;
using test::from_hex;

struct WireCase {
    std::string name;
    const char* serialized_hex;
    std::string text;
};

class DescribeWireFields : public ::testing::TestWithParam<WireCase> {};

TEST_P(DescribeWireFields, RendersEachFieldByNumber) {
    const Bytes bytes = from_hex(GetParam().serialized_hex);
    // The string is built from iterators, so zero bytes inside the data are kept.
    EXPECT_EQ(describe_wire_fields(std::string(bytes.begin(), bytes.end())), GetParam().text);
}

// A tag holds the field number above three type bits: 1a is field 3, length-delimited. Group
// contents are skipped, so 0b 08 01 0c gives just "1: group". On damaged input the fields already
// read stay in the text, followed by the unreadable mark.
INSTANTIATE_TEST_SUITE_P(
    Fields, DescribeWireFields,
    ::testing::Values(WireCase{"Empty", "", ""},
                      WireCase{"VarintAndText", "08 07 1a 03 41 6e 61", "1: 7 3: \"Ana\""},
                      WireCase{"LargeVarint", "08 ff ff ff ff ff ff ff ff ff 01", "1: 18446744073709551615"},
                      WireCase{"FixedWidthInHex", "45 00 00 80 3f  49 01 00 00 00 00 00 00 80",
                               "8: 0x3f800000 9: 0x8000000000000001"},
                      WireCase{"QuotesInTextEscaped", "12 04 61 22 5c 62", "2: \"a\\\"\\\\b\""},
                      WireCase{"BinaryByLength", "12 03 00 ff 10", "2: 3 bytes"},
                      WireCase{"Group", "0b 08 01 0c 10 02", "1: group 2: 2"},
                      WireCase{"CutShortValue", "08 07 12 05 41", "1: 7 …unreadable"},
                      WireCase{"StrayEndGroup", "08 07 0c", "1: 7 …unreadable"}),
    test::CaseName());

}  // namespace
}  // namespace orvin::transport
