// Text from other people as it may appear in a log line.
#include "common/printable.hpp"

#include <gtest/gtest.h>

namespace orvin {
namespace {

TEST(Printable, EscapesWhatCouldForgeOrGarbleAConsoleLine) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Ana", "Ana"},
        {"Añoranza → ✓", "Añoranza → ✓"},  // accents and symbols stay as they are
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[31mred", "\\u001b[31mred"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"del\x7f", "del\\u007f"},
        {"csi\xc2\x9b" "2J", "csi\\u009b2J"},       // a C1 control written in UTF-8
        {"bad\xff\xc3", "bad\\xff\\xc3"},          // not UTF-8 at all, and a cut sequence
        {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
        {"\xed\xa0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace orvin
