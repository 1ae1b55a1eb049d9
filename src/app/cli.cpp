#include "app/cli.hpp"

#include "orvin/build_config.hpp"

#include <CLI/CLI.hpp>

namespace orvin::app {

namespace {

// Unsigned options would otherwise take "-5" and wrap it around.
const CLI::Validator not_negative(
    [](const std::string& value) { return value.starts_with('-') ? std::string("must not be negative") : std::string(); },
    "", "not negative");

}  // namespace

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
    Cli cli;
    cli.mumble_host = std::string(build::default_mumble_host);
    CLI::App app{"Proximity voice bridge between the game and a Mumble server", std::string(build::program_name)};
    app.set_version_flag("-V,--version", std::string(build::program_name) + " " + std::string(build::version));

    app.add_option("--port", cli.port, "Puerto HTTP a bindear en 127.0.0.1")
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--log-file", cli.log_file,
                   "Path opcional para logging a archivo (además de stdout). El launcher puede redireccionar el "
                   "stream stdout/stderr a ese archivo al spawnar")
        ->type_name("LOG_FILE");
    app.add_option("--watchdog-ms", cli.watchdog_ms, "Si no llegó /pos en este intervalo, desactivar positional audio")
        ->type_name("WATCHDOG_MS")
        ->check(not_negative)
        ->capture_default_str();
    app.add_option("--mumble-username", cli.mumble_username,
                   "Username para conectarse al Mumble server. Si vacío, NO se conecta. Phase 1: solo "
                   "handshake/control channel, sin audio todavía")
        ->type_name("MUMBLE_USERNAME")
        ->expected(0, 1)  // "--mumble-username=" is the same as leaving it out
        ->capture_default_str();
    app.add_option("--mumble-host", cli.mumble_host, "Host del Mumble server")
        ->type_name("MUMBLE_HOST")
        ->capture_default_str();
    app.add_option("--mumble-port", cli.mumble_port, "Puerto del Mumble server")
        ->type_name("MUMBLE_PORT")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return CliExit{app.exit(e)};
    }
    return cli;
}

}  // namespace orvin::app
