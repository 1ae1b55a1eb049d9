#include "transport/varint.hpp"

#include <array>

namespace orvin::transport {
namespace {

// Prefix 111110xx: the varint that follows, bitwise negated.
bool is_negation_prefix(std::uint8_t byte) { return (byte & 0xFCU) == 0xF8U; }

// Prefix 111111xx: a small negative number in the byte itself.
bool is_small_negative(std::uint8_t byte) { return (byte & 0xFCU) == 0xFCU; }

struct PlainForm {
    std::size_t following_bytes;
    std::uint64_t leading_value;  // value bits kept from the first byte
};

PlainForm plain_form(std::uint8_t first) {
    if (first < 0x80U) return {0, first};
    if (first < 0xC0U) return {1, first & 0x3FU};
    if (first < 0xE0U) return {2, first & 0x1FU};
    if (first < 0xF0U) return {3, first & 0x0FU};
    if (first < 0xF4U) return {4, 0};
    return {8, 0};
}

// Every form but the negation prefix; `bytes` is not empty.
Result<std::int64_t> read_unprefixed(std::span<const std::uint8_t>& bytes) {
    const std::uint8_t first = bytes.front();
    if (is_small_negative(first)) {
        bytes = bytes.subspan(1);
        return ~static_cast<std::int64_t>(first & 0x03U);
    }
    const PlainForm form = plain_form(first);
    if (bytes.size() < 1 + form.following_bytes) return unexpected_end_of_voice_packet();
    std::uint64_t value = form.leading_value;
    for (std::size_t i = 1; i <= form.following_bytes; ++i) value = (value << 8U) | bytes[i];
    bytes = bytes.subspan(1 + form.following_bytes);
    return static_cast<std::int64_t>(value);
}

// Writes the low `length` bytes of `value` big-endian, OR-ing `prefix` into the first.
void append_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t length,
                       std::uint8_t prefix) {
    for (std::size_t i = length; i-- > 0;) {
        const auto byte = static_cast<std::uint8_t>(value >> (8U * i));
        out.push_back(i + 1 == length ? static_cast<std::uint8_t>(byte | prefix) : byte);
    }
}

struct ShortForm {
    std::uint64_t max_value;
    std::size_t length;
    std::uint8_t prefix;
};

// The forms that keep the value's high bits in the first byte.
constexpr std::array<ShortForm, 4> short_forms = {{
    {0x7F, 1, 0x00},
    {0x3FFF, 2, 0x80},
    {0x1FFFFF, 3, 0xC0},
    {0xFFFFFFF, 4, 0xE0},
}};

void write_non_negative(std::uint64_t value, std::vector<std::uint8_t>& out) {
    for (const ShortForm& form : short_forms) {
        if (value <= form.max_value) {
            append_big_endian(out, value, form.length, form.prefix);
            return;
        }
    }
    const bool fits_32_bits = value <= 0xFFFFFFFFU;
    out.push_back(fits_32_bits ? 0xF0 : 0xF4);
    append_big_endian(out, value, fits_32_bits ? 4 : 8, 0x00);
}

}  // namespace

Error unexpected_end_of_voice_packet() { return Error("unexpected end of voice packet"); }

void write_varint(std::int64_t value, std::vector<std::uint8_t>& out) {
    if (value < 0 && value >= -4) {
        out.push_back(static_cast<std::uint8_t>(0xFCU | (~static_cast<std::uint64_t>(value) & 0x03U)));
        return;
    }
    if (value < 0) {
        out.push_back(0xF8);
        value = ~value;
    }
    write_non_negative(static_cast<std::uint64_t>(value), out);
}

Result<std::int64_t> read_varint(std::span<const std::uint8_t>& cursor) {
    std::span<const std::uint8_t> rest = cursor;
    // Negation prefixes may nest; counting them instead of recursing keeps a hostile
    // run of them from exhausting the stack.
    bool negate = false;
    while (!rest.empty() && is_negation_prefix(rest.front())) {
        negate = !negate;
        rest = rest.subspan(1);
    }
    if (rest.empty()) return unexpected_end_of_voice_packet();
    auto value = read_unprefixed(rest);
    if (!value) return value.error();
    cursor = rest;
    return negate ? ~*value : *value;
}

}  // namespace orvin::transport
