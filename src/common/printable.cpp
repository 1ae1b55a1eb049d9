/*
 * Makes text fit for a single log line by walking it one UTF-8 sequence at a time. Valid printable
 * sequences are copied unchanged, control characters become escapes, and a byte that can't start a
 * valid sequence is escaped by itself.
 */
#include "common/printable.hpp"

#include <cstdint>
#include <optional>

namespace orvin {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, std::uint32_t value) {
    out += hex_digits[(value >> 4U) & 0xFU];
    out += hex_digits[value & 0xFU];
}

// Works on decoded code points, not bytes. U+009B, encoded as C2 9B, counts as a control here,
// while a lone byte 9B fails to decode and is written as "\x9b".
bool is_control(std::uint32_t code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0); }

struct CodePoint {
    std::uint32_t value;
    std::size_t length;
};

// The UTF-8 sequence at the front of `text`, when it is a valid one (shortest form, no
// surrogates, at most U+10FFFF).
std::optional<CodePoint> decode_utf8(std::string_view text) {
    // `char` may be signed, so bytes are converted before they are compared or shifted. The text
    // must not be empty, since the first byte is read at once.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        // `minimum` is the smallest value that needs this many bytes. C0 AF would decode to 0x2F,
        // below 0x80, and is refused as an overlong form.
        length = 2, value = lead & 0x1FU, minimum = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3, value = lead & 0x0FU, minimum = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4, value = lead & 0x07U, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) return std::nullopt;
        // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and 3 << 6 | 0x29
        // gives 0xE9.
        value = (value << 6U) | (byte(i) & 0x3FU);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return CodePoint{value, length};
}

void append_control(std::string& out, std::uint32_t code_point) {
    switch (code_point) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        // Two hex digits are enough because control code points lie below 0xA0.
        default: out += "\\u00"; append_hex_byte(out, code_point);
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) {
            out += "\\x";
            append_hex_byte(out, static_cast<std::uint8_t>(text.front()));
            // Skips just the one bad byte, so valid text right after it survives: C3 followed by
            // "A" becomes "\xc3A".
            text.remove_prefix(1);
            continue;
        }
        if (is_control(decoded->value)) {
            append_control(out, decoded->value);
        } else {
            out.append(text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    return out;
}

}  // namespace orvin
