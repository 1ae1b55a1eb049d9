#include "app/cli.hpp"

#include "bridge/access_policy.hpp"
#include "orvin/build_config.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace orvin::app {

namespace {

// Numbers are plain decimal digits within the option's type. The parser alone would also read
// C literals ("010" as 8, "0x4E1F" as 19999), wrap "-5" around and saturate values beyond the
// type; those are refused like any other value that does not convert. What passes is handed on
// without leading zeros, so the parser cannot take it for octal.
template <class Number>
CLI::Validator decimal_number(const std::string& option) {
    return CLI::Validator(
        [option](std::string& value) {
            Number number{};
            const char* end = value.data() + value.size();
            const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            const auto parsed = std::from_chars(value.data(), end, number);
            if (!digits || parsed.ec != std::errc{} || parsed.ptr != end) {
                throw CLI::ConversionError(option, std::vector<std::string>{value});
            }
            value = std::to_string(number);
            return std::string();
        },
        "", "decimal number");
}

// An origin is taken in the form browsers send, so that it matches theirs exactly.
CLI::Validator web_origin() {
    return CLI::Validator(
        [](std::string& value) {
            auto canonical = bridge::canonical_origin(value);
            if (!canonical) return canonical.error().message();
            value = std::move(*canonical);
            return std::string();
        },
        "", "web origin");
}

}  // namespace

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
    Cli cli;
    cli.mumble_host = std::string(build::default_mumble_host);
    CLI::App app{"Proximity voice bridge between the game and a Mumble server", std::string(build::program_name)};
    app.set_version_flag("-V,--version", std::string(build::program_name) + " " + std::string(build::version));

    app.add_option("--port", cli.port, "Puerto HTTP a bindear en 127.0.0.1")
        ->type_name("PORT")
        ->transform(decimal_number<std::uint16_t>("--port"))
        ->capture_default_str();
    app.add_option("--log-file", cli.log_file,
                   "Path opcional para logging a archivo (además de stdout). El launcher puede redireccionar el "
                   "stream stdout/stderr a ese archivo al spawnar")
        ->type_name("LOG_FILE");
    app.add_option("--watchdog-ms", cli.watchdog_ms, "Si no llegó /pos en este intervalo, desactivar positional audio")
        ->type_name("WATCHDOG_MS")
        ->transform(decimal_number<std::uint64_t>("--watchdog-ms"))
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
        ->transform(decimal_number<std::uint16_t>("--mumble-port"))
        ->capture_default_str();
    app.add_option("--allow-origin", cli.allow_origins,
                   "Origen web (scheme://host[:port]) que además de las páginas locales puede usar la API, p. ej. "
                   "la UI de un launcher alojada en un sitio web; repetible")
        ->type_name("ORIGIN")
        ->transform(web_origin())
        ->expected(1)  // one origin per occurrence, so a following argument is never taken for one
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--mumble-channel", cli.mumble_channel,
                   "Canal bajo el que van los canales de voz por zona (nombres desde la raíz separados por /, p. ej. "
                   "Tessaland/Voz). Si vacío, la raíz")
        ->type_name("PATH")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return CliExit{app.exit(e)};
    }
    return cli;
}

}  // namespace orvin::app
