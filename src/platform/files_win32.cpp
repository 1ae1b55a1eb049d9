/*
 * Does the file reads, writes and renames through the Win32 API, with FileHandle closing each open
 * handle on every return path. Failures become nullopt or the GetLastError code in the system
 * category.
 */
#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>

namespace orvin::platform {
namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // Sharing deletion too lets a save replace the file while it is being read.
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
        // A successful read of 0 bytes is the end of the file; a failed read leaves the loop, and
        // the text gathered so far is dropped.
        if (got == 0) return text;
        text.append(chunk, got);
    }
    return std::nullopt;
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view text, FileReaders) {
    // Files under the user's own folder inherit its protection, which shuts other users out.
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return {static_cast<int>(GetLastError()), std::system_category()};
    for (std::size_t written = 0; written < text.size();) {
        // WriteFile counts in a DWORD, so a size_t length goes out in pieces of at most 1 MiB: 2.5
        // MiB takes three calls when each is written whole.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1U << 20U));
        DWORD n = 0;
        if (!WriteFile(file.get(), text.data() + written, chunk, &n, nullptr)) {
            // The error code is read before `file` is destroyed, so CloseHandle cannot change it.
            return {static_cast<int>(GetLastError()), std::system_category()};
        }
        written += n;
    }
    return {};
}

std::error_code replace_file(const std::filesystem::path& finished, const std::filesystem::path& target) {
    // Without the replace flag the move fails when the target exists.
    if (MoveFileExW(finished.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return {static_cast<int>(GetLastError()), std::system_category()};
}

}  // namespace orvin::platform
