/*
 * Writes integers and floats into byte images lowest byte first, whatever the host's byte order,
 * and reads 32-bit integers back the same way. Offsets are not checked, so the span must hold all
 * four or eight bytes from the offset on.
 */
#pragma once
// Little-endian stores into the byte images of the shared blocks.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvin::local {

inline void put_u32_le(std::span<std::byte> out, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::byte>(v >> (8 * i));
}

inline void put_u64_le(std::span<std::byte> out, std::size_t offset, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<std::byte>(v >> (8 * i));
}

// Keeps the float's bit pattern: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
inline void put_f32_le(std::span<std::byte> out, std::size_t offset, float v) {
    put_u32_le(out, offset, std::bit_cast<std::uint32_t>(v));
}

inline std::uint32_t get_u32_le(std::span<const std::byte> in, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
    return v;
}

}  // namespace orvin::local
