/*
 * Converts UTF-8 to wide text one character at a time through a shared decoder, so both encodings
 * replace the same malformed input. The decoder consumes at least one byte per call, which is what
 * ends the loops; it must not be called at the end of the text.
 */
#include "local/wide_text.hpp"

#include <cstdint>

namespace orvin::local {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one character starting at `i` and advances `i` past it.
char32_t decode_one(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(s[i++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t cp = 0;
    // The smallest value that needs this many bytes. It exposes overlong forms: C0 80 decodes to
    // 0, below 0x80, and is replaced.
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return replacement;
    }
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks the sequence is not consumed and starts the next character: E2 41
        // gives U+FFFD and then "A".
        if (i >= s.size() || (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) return replacement;
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i++]) & 0x3F);
    }
    // Surrogate values are not characters, and in UTF-16 they could pair up with a neighbour.
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    return cp < min || cp > 0x10FFFF || surrogate ? replacement : cp;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = decode_one(utf8, i);
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // The 20 bits left are split in two halves of ten. U+1F600 leaves 0xF600, whose halves
            // 0x3D and 0x200 give D83D DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

std::u32string utf8_to_utf32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out += decode_one(utf8, i);
    return out;
}

}  // namespace orvin::local
