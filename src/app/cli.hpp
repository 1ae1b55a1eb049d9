#pragma once
// The command line: long options only, each with its value name, help text and default.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvin::app {

struct Cli {
    std::uint16_t port = 19999;
    std::optional<std::string> log_file;
    std::uint64_t watchdog_ms = 5000;
    std::string mumble_username;
    std::string mumble_host;
    std::uint16_t mumble_port = 64738;
    // Web origins besides the local ones that may use the control API, in canonical form.
    std::vector<std::string> allow_origins;
    std::string mumble_channel;  // empty: the root
};

// The parser's own ending: help or version printed (status 0) or an invalid command line.
struct CliExit {
    int status;
};

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv);

}  // namespace orvin::app
