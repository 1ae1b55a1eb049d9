#pragma once
// Small files replaced while they may be read: whole-file reads that allow the replacement
// meanwhile, and the replacement of a file by a finished sibling in one step.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orvin::platform {

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Puts `finished` in place of `target` in one step: a reader sees the old file or the new one.
// Windows may refuse while `target` is open, and the caller's previous file then stays.
std::error_code replace_file(const std::filesystem::path& finished, const std::filesystem::path& target);

}  // namespace orvin::platform
