/*
 * Moves, releases and accesses an owned view of a shared block, copying byte by byte through
 * volatile pointers. Move assignment and destruction both end in release(), which each platform's
 * source defines. A moved-from object holds a null view, size 0 and handle 0, so destroying it
 * frees nothing. Offsets are not compared with size_: callers keep them in range.
 */
#include "platform/shared_memory.hpp"

#include <utility>

namespace orvin::platform {

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, 0)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
    // Without this test a self-move would release the view and then go on holding nulls.
    if (this != &other) {
        release();
        view_ = std::exchange(other.view_, nullptr);
        size_ = std::exchange(other.size_, 0);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

SharedMapping::~SharedMapping() { release(); }

std::uint32_t SharedMapping::load_u32_le(std::size_t offset) const {
    const volatile auto* bytes = static_cast<const volatile std::uint8_t*>(view_) + offset;
    // Assembled by shifts, so alignment and host byte order do not matter: bytes 78 56 34 12 give
    // 0x12345678.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void SharedMapping::store(std::size_t offset, std::span<const std::byte> bytes) {
    volatile auto* dest = static_cast<volatile std::byte*>(view_) + offset;
    for (std::size_t i = 0; i < bytes.size(); ++i) dest[i] = bytes[i];
}

void SharedMapping::fill_zero() {
    volatile auto* dest = static_cast<volatile std::byte*>(view_);
    for (std::size_t i = 0; i < size_; ++i) dest[i] = std::byte{0};
}

}  // namespace orvin::platform
