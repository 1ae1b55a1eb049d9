/*
 * Checks the conversion of UTF-8 to UTF-16 and UTF-32, with U+FFFD in place of malformed bytes.
 */
#include "local/wide_text.hpp"

#include <gtest/gtest.h>

namespace orvin::local {
namespace {

TEST(Utf16, ConvertsAllPlanesAndReplacesMalformedBytes) {
    EXPECT_EQ(utf8_to_utf16("Tessaland"), u"Tessaland");
    EXPECT_EQ(utf8_to_utf16("año €"), u"año €");
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xBB"), std::u16string({0xD83C, 0xDFBB}));
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD");   // overlong
    EXPECT_EQ(utf8_to_utf16("\xE2\x82"), u"\uFFFD");   // cut short
}

// U+1F3BB stays a single unit here, where UTF-16 needs two, so unit counts differ between the
// encodings.
TEST(Utf32, OneUnitPerCharacter) {
    EXPECT_EQ(utf8_to_utf32("año €"), U"año €");
    EXPECT_EQ(utf8_to_utf32("\xF0\x9F\x8E\xBB"), U"\U0001F3BB");
    EXPECT_EQ(utf8_to_utf32("a\xFF" "b"), U"a\uFFFDb");
}

}  // namespace
}  // namespace orvin::local
