/*
 * Parses the command line and runs the bridge, unless parsing already settled on an exit status to
 * return.
 */
#include "bridge/cli.hpp"
#include "bridge/startup.hpp"

#include <variant>

int main(int argc, char** argv) {
    auto parsed = orvin::bridge::parse_cli(argc, argv);
    if (auto* exit = std::get_if<orvin::bridge::CliExit>(&parsed)) return exit->status;
    return orvin::bridge::run_bridge(std::get<orvin::bridge::Cli>(parsed));
}
