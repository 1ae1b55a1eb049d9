#pragma once
// Texts for the Mumble Link block, in the wide characters of Windows (UTF-16) or of Linux (UTF-32).
#include <string>
#include <string_view>

namespace orvin::local {

// UTF-8 to UTF-16; characters outside the basic plane become surrogate pairs and malformed
// bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-8 to UTF-32; malformed bytes become U+FFFD.
std::u32string utf8_to_utf32(std::string_view utf8);

}  // namespace orvin::local
