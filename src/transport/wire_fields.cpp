/*
 * Walks a serialized protobuf message tag by tag and renders each field from its number and wire
 * type alone. describe_wire_fields runs the loop, read_value consumes exactly one value so that
 * the next tag follows, and append joins the pieces with spaces. Nested messages are not entered,
 * and the first value that cannot be read ends the text.
 */
#include "transport/wire_fields.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace orvin::transport {
namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

// Nested messages and binary blobs almost always hold a byte below the space.
bool looks_like_text(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        // Without the cast, a signed char would make UTF-8 bytes negative and so less than 0x20.
        // Bytes from 0x80 up count as text, while a tab or line break makes the field show as a
        // length.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string hex(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    // Fills from the right, so short values keep leading zeros: 0xAB with 8 digits becomes
    // 0x000000ab.
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4U) {
        *digit = "0123456789abcdef"[value & 0xFU];
    }
    return "0x" + text;
}

// The value of one field whose tag was just read; nothing when the bytes end early.
std::optional<std::string> read_value(CodedInputStream& in, std::uint32_t tag) {
    switch (WireFormatLite::GetTagWireType(tag)) {
        case WireFormatLite::WIRETYPE_VARINT: {
            std::uint64_t value = 0;
            if (!in.ReadVarint64(&value)) return std::nullopt;
            return std::to_string(value);
        }
        case WireFormatLite::WIRETYPE_FIXED64: {
            std::uint64_t value = 0;
            if (!in.ReadLittleEndian64(&value)) return std::nullopt;
            return hex(value, 16);
        }
        case WireFormatLite::WIRETYPE_FIXED32: {
            std::uint32_t value = 0;
            if (!in.ReadLittleEndian32(&value)) return std::nullopt;
            return hex(value, 8);
        }
        case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
            std::uint32_t length = 0;
            std::string bytes;
            // ReadString fails when fewer bytes remain than the length announces.
            if (!in.ReadVarint32(&length) || !in.ReadString(&bytes, static_cast<int>(length))) return std::nullopt;
            return looks_like_text(bytes) ? quoted(bytes) : std::to_string(bytes.size()) + " bytes";
        }
        case WireFormatLite::WIRETYPE_START_GROUP:
            // Skips through the matching end tag, so the caller's loop goes on with the field
            // after the group.
            if (!WireFormatLite::SkipField(&in, tag)) return std::nullopt;
            return "group";
        default:
            // An end-group tag without its start lands here, as do wire types protobuf does not
            // define.
            return std::nullopt;
    }
}

void append(std::string& out, std::string_view piece) {
    if (!out.empty()) out += ' ';
    out += piece;
}

}  // namespace

std::string describe_wire_fields(std::string_view serialized) {
    const int size = static_cast<int>(serialized.size());
    CodedInputStream in(reinterpret_cast<const std::uint8_t*>(serialized.data()), size);
    std::string out;
    while (const std::uint32_t tag = in.ReadTag()) {
        const auto value = read_value(in, tag);
        if (!value) {
            append(out, "…unreadable");
            return out;
        }
        // The bytes 08 07 come out as "1: 7": tag 0x08 is field 1 with the varint type.
        append(out, std::to_string(WireFormatLite::GetTagFieldNumber(tag)) + ": " + *value);
    }
    // A tag that does not parse reads as the end.
    if (in.CurrentPosition() < size) append(out, "…unreadable");
    return out;
}

}  // namespace orvin::transport
