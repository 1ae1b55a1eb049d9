/*
 * Checks the conversion of UTF-8 to UTF-16: characters above U+FFFF become surrogate pairs, and
 * each malformed sequence tried here yields a single U+FFFD while the text around it survives.
 */
#include "local/utf16.hpp"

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

}  // namespace
}  // namespace orvin::local
