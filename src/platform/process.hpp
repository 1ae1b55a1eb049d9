#pragma once
// What the process needs from the system beyond sockets and shared memory: the console, the
// shutdown signals, environment paths, the program's folder, and the set-up of threads that
// call the sound layer.
#include <array>
#include <csignal>
#include <filesystem>
#include <optional>

namespace orvin::platform {

// For the life of `main`. Windows: console output in UTF-8 (the log has accents and arrows),
// and closing the console window stops the bridge as Ctrl-C does, the window held open until
// this ends. Nothing to do elsewhere.
class ConsoleSession {
public:
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;
};

// The signals that stop the bridge like Ctrl-C; on Windows Ctrl-Break arrives as SIGBREAK.
#ifdef _WIN32
inline constexpr std::array shutdown_signals{SIGINT, SIGTERM, SIGBREAK};
#else
inline constexpr std::array shutdown_signals{SIGINT, SIGTERM};
#endif

// The variable's value as a path, none when it is not set. Windows reads the wide environment,
// so a user folder outside the ANSI code page keeps its name. `name` is ASCII.
std::optional<std::filesystem::path> environment_path(const char* name);

// The folder of the running program's executable, where the files that come with it lie.
std::filesystem::path program_folder();

// Call before any call into the sound layer on the calling thread. Windows: WASAPI needs COM
// (multithreaded apartment) on every thread that calls it; it stays until the thread ends.
void prepare_sound_thread();

}  // namespace orvin::platform
