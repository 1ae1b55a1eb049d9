/*
 * Reads files whole and creates new ones; text written in full under a fresh name can then be
 * renamed over its target, so a reader opens either the old file or the new one.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvin::platform {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets failbit on `text`, not badbit on `in`, so it yields an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view text, FileReaders readers) {
    const mode_t mode = readers == FileReaders::owner_only ? 0600 : 0666;  // the umask still applies
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    for (std::size_t written = 0; written < text.size() && !ec;) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n >= 0) {
            // write may take only part: after 4096 of 10000 bytes the next call starts at 4096,
            // while EINTR retries the same offset.
            written += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            ec = {errno, std::generic_category()};
        }
    }
    if (close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
    return ec;
}

std::error_code replace_file(const std::filesystem::path& finished, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::rename(finished, target, ec);
    return ec;
}

}  // namespace orvin::platform
