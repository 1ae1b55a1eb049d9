/*
 * Opens or creates named file mappings and turns Win32 error codes into readable text. Both open
 * functions hand their mapping handle to map_view, which either moves it into the returned
 * SharedMapping or closes it on failure. The handle then stays open as long as the view does, and
 * release() gives up both.
 */
#include "platform/shared_memory.hpp"

#include <windows.h>

#include <string>

namespace orvin::platform {
namespace {

std::string system_message(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the cast
    // of its address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are passed.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length != 0 ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a line break, which would separate the text from the code
    // appended below. With no message found, the code alone remains.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}

std::wstring widen(const std::string& utf8) {
    // The first call only counts UTF-16 units and the second fills the string. The length is
    // passed explicitly, so no terminator is counted; an empty name gives 0 units and an empty
    // string.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    return wide;
}

std::variant<SharedMapping, MappingError> map_view(HANDLE mapping, std::size_t size) {
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) {
        // Read before CloseHandle, which may replace the thread's last error.
        const DWORD code = GetLastError();
        CloseHandle(mapping);
        return MappingError{MappingError::Stage::map_view, system_message(code)};
    }
    return SharedMapping(view, size, reinterpret_cast<std::intptr_t>(mapping));
}

}  // namespace

void SharedMapping::release() noexcept {
    // View and handle are tested separately and then cleared, so a repeated call does nothing.
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    view_ = nullptr;
    handle_ = 0;
}

std::variant<SharedMapping, MappingError> open_existing_mapping(const std::string& name, std::size_t size) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, widen(name).c_str());
    if (mapping == nullptr) return MappingError{MappingError::Stage::open_object, system_message(GetLastError())};
    return map_view(mapping, size);
}

std::variant<SharedMapping, MappingError> create_or_open_mapping(const std::string& name, std::size_t size) {
    // An existing mapping of the same name is opened instead (ERROR_ALREADY_EXISTS is not a failure).
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), name.c_str());
    if (mapping == nullptr) return MappingError{MappingError::Stage::open_object, system_message(GetLastError())};
    return map_view(mapping, size);
}

std::string mumble_link_mapping_name() { return "MumbleLink"; }

std::string talking_overlay_mapping_name() { return "Local\\OrvinVoiceOverlay"; }

}  // namespace orvin::platform
