/*
 * Only the environment lookup does any work here; the other functions are empty.
 */
#include "platform/process.hpp"

#include <cstdlib>

namespace orvin::platform {

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty path, not none.
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

void prepare_sound_thread() {}

}  // namespace orvin::platform
