#include "platform/process.hpp"

#include <windows.h>
#include <objbase.h>

#include <semaphore>
#include <string>

namespace orvin::platform {
namespace {

UINT previous_output_code_page = 0;
// Released when the console session ends.
std::binary_semaphore session_ended{0};

// Windows ends the process as soon as the handler of a window close returns (at the latest
// after about 5 s), so the close is turned into Ctrl-C and held until the bridge has stopped.
// Ctrl-C and Ctrl-Break go on to the C runtime, which raises SIGINT and SIGBREAK.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_CLOSE_EVENT) return FALSE;
    std::raise(SIGINT);
    session_ended.acquire();
    return TRUE;
}

class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComApartment() {
        if (initialised_) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

}  // namespace

ConsoleSession::ConsoleSession() {
    previous_output_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

ConsoleSession::~ConsoleSession() {
    SetConsoleCtrlHandler(&on_console_event, FALSE);
    session_ended.release();
    // Without a console there was no code page to restore.
    if (previous_output_code_page != 0) SetConsoleOutputCP(previous_output_code_page);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length);
    return std::filesystem::path(value);
}

std::filesystem::path program_folder() {
    // The name is cut to the buffer when longer, so the buffer grows until it fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(2 * name.size());
    }
}

void prepare_sound_thread() { thread_local const ComApartment apartment; }

}  // namespace orvin::platform
