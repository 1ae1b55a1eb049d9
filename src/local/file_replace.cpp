/*
 * Writes the text to a randomly named sibling, then puts that in the target's place.
 */
#include "local/file_replace.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <random>

namespace orvin::local {
namespace {

// A sibling name no other save uses, in this process or another bridge's.
std::filesystem::path unique_temp_name(const std::filesystem::path& path) {
    static std::random_device entropy;
    // Two 32-bit draws fill the 64-bit tag, printed as 16 hex digits.
    const std::uint64_t tag = (std::uint64_t{entropy()} << 32U) ^ entropy();
    std::filesystem::path temp = path;
    temp += fmt::format(".{:016x}.tmp", tag);
    return temp;
}

}  // namespace

std::error_code write_and_replace(const std::filesystem::path& path, std::string_view text,
                                  platform::FileReaders readers) {
    const std::filesystem::path temp = unique_temp_name(path);
    std::error_code ec = platform::write_new_file(temp, text, readers);
    if (!ec) ec = platform::replace_file(temp, path);
    if (ec) {
        // A separate code, so cleaning up the temporary file cannot hide the error being returned.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return ec;
}

}  // namespace orvin::local
