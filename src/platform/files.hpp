#pragma once
// Small files replaced while they may be read: whole-file reads that allow the replacement
// meanwhile, and the replacement of a file by a finished sibling in one step.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvin::platform {

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Who may read a file the bridge writes.
enum class FileReaders { default_for_user, owner_only };

// Writes `text` into a file that must not exist yet. With `owner_only` nobody but this user can
// read it from the moment it exists (POSIX mode 0600); on Windows the per-user folder's own
// protection already keeps other users out.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view text, FileReaders readers);

// Puts `finished` in place of `target` in one step: a reader sees the old file or the new one.
// Windows may refuse while `target` is open, and the caller's previous file then stays.
std::error_code replace_file(const std::filesystem::path& finished, const std::filesystem::path& target);

}  // namespace orvin::platform
