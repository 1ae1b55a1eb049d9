#pragma once
// The bridge's small files in the per-user folder are replaced whole: a sibling temporary file is
// written and then renamed over the target, so a crash or a full disk midway leaves the previous
// file intact, and two writers never share a temporary file.
#include "platform/files.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvin::local {

std::error_code write_and_replace(const std::filesystem::path& path, std::string_view text,
                                  platform::FileReaders readers = platform::FileReaders::default_for_user);

}  // namespace orvin::local
