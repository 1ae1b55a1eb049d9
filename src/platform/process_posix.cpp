/*
 * Looks up paths through getenv and the /proc/self/exe link; the console and sound-thread hooks
 * have nothing to do here.
 */
#include "platform/process.hpp"

#include <cstdlib>

namespace orvin::platform {

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // A variable that is set but empty gives an empty path, not nullopt.
    return std::filesystem::path(value);
}

std::filesystem::path program_folder() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    // Without it, a relative name stays relative to the working folder.
    return failed ? std::filesystem::path() : program.parent_path();
}

void prepare_sound_thread() {}

}  // namespace orvin::platform
