/*
 * Reads through a stream buffer and replaces by rename, so a reader that already opened the old
 * file keeps its contents.
 */
#include "platform/files.hpp"

#include <fstream>
#include <sstream>

namespace orvin::platform {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file passes this test and comes back as an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::error_code replace_file(const std::filesystem::path& finished, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::rename(finished, target, ec);
    return ec;
}

}  // namespace orvin::platform
