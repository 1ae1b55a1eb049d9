/*
 * Turns the command line into an exit status; when parsing ends in a CliExit, the bridge is never
 * started.
 */
#include "app/cli.hpp"
#include "app/startup.hpp"
#include "platform/process.hpp"

#include <variant>

int main(int argc, char** argv) {
    const orvin::platform::ConsoleSession console;
    auto parsed = orvin::app::parse_cli(argc, argv);
    if (auto* exit = std::get_if<orvin::app::CliExit>(&parsed)) return exit->status;
    return orvin::app::run_bridge(std::get<orvin::app::Cli>(parsed));
}
