#pragma once
// The width of the system's wchar_t, in which a Mumble client on this machine keeps the Link
// block's texts: 2 bytes (UTF-16) on Windows, 4 bytes (UTF-32) on Linux.
#include <cstddef>

namespace orvin::platform {

inline constexpr std::size_t wide_char_bytes = sizeof(wchar_t);

}  // namespace orvin::platform
