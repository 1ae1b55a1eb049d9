#pragma once
// The variable-length integer used inside Mumble voice packets: a signed 64-bit
// value in one to nine bytes, the length told by the leading bits of the first byte.
#include "common/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace orvin::transport {

// The error of every voice decoder that runs past the end of its bytes.
Error unexpected_end_of_voice_packet();

// Appends `value`: -4 to -1 as one byte, other negatives as 0xF8 and the encoding
// of NOT value, anything else in its shortest form.
void write_varint(std::int64_t value, std::vector<std::uint8_t>& out);

// Reads one varint from the front of `cursor` and advances the cursor past it.
// On error the cursor is left where it was.
Result<std::int64_t> read_varint(std::span<const std::uint8_t>& cursor);

}  // namespace orvin::transport
