/*
 * Chooses the program under test, starts it with its console streams sent to two files, and reads
 * those files back. There is no reader thread: `wait_for_output` rereads the whole output and
 * `wait_exit` asks for the status, each every 50 ms up to a limit. The choice of program also sets
 * `patience`, which stretches both limits for Wine.
 */
#include "app/bridge_process.hpp"

#include "support/test_bridge.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// With the carriage returns gone, one expected text ending in "\n" fits both programs.
std::string read_console_file(const std::string& path) {
    std::string content = file_text(path);
    std::erase(content, '\r');
    return content;
}

// Console files of a name of their own, in the test's sandbox.
std::string next_console() {
    // The counter tells apart programs started by the same test process, such as one that is
    // stopped and its successor.
    static int counter = 0;
    return sandbox_appdata() + "/run" + std::to_string(counter++);
}

}  // namespace

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so clearing ORVIN_WINDOWS_PROGRAM selects the Linux
    // program.
    if (value == nullptr || *value == 0) return std::nullopt;
    return std::string(value);
}

const Program& program_under_test() {
    // Decided on the first call and kept, so a later change of the environment does not switch
    // programs halfway.
    static const Program program = [] {
        const auto exe = environment_value("ORVIN_WINDOWS_PROGRAM");
        if (!exe) return Program{{environment_value("ORVIN_LINUX_PROGRAM").value_or(BRIDGE_EXECUTABLE)}};
        // Wine's first start of a prefix takes seconds, and every start is slower than Linux's.
        return Program{{"/usr/lib/wine/wine64", *exe}, true, 6};
    }();
    return program;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    // A file that cannot be opened adds nothing to the text, so polling may begin before the
    // console file exists.
    text << in.rdbuf();
    return text.str();
}

std::optional<std::filesystem::path> pinned_server_certificate() {
    return environment_value("ORVIN_PROGRAM_SERVER_CERT");
}

std::filesystem::path program_preferences_folder() {
    if (!program_under_test().windows) return std::filesystem::path(sandbox_appdata()) / "tessaland";
    // Wine's defaults: ~/.wine, and a profile named after USER or else the account.
    const std::string prefix = environment_value("WINEPREFIX").value_or(environment_value("HOME").value_or("") + "/.wine");
    // Looked up for when USER is unset, by the effective user id. It may be null for an id without
    // an account, and the name is then empty.
    const passwd* account = getpwuid(geteuid());
    const std::string user = environment_value("USER").value_or(account != nullptr ? account->pw_name : "");
    return wine_preferences_folder(prefix, user);
}

std::filesystem::path wine_preferences_folder(const std::filesystem::path& prefix, const std::string& user) {
    return prefix / "drive_c" / "users" / user / "AppData" / "Roaming" / "tessaland";
}

bool holds_client_certificate(const std::filesystem::path& file) {
    const std::string text = file_text(file);
    // Both must be in the one file. The key heading is the PKCS#8 one, so "BEGIN RSA PRIVATE KEY"
    // does not match.
    return text.find("BEGIN PRIVATE KEY") != std::string::npos && text.find("BEGIN CERTIFICATE") != std::string::npos;
}

nlohmann::json get_json(HttpClient& api, const std::string& path) {
    return nlohmann::json::parse(api.get(path).body, nullptr, false);
}

// Delegates so that `next_console` runs once and both streams share its name.
BridgeProcess::BridgeProcess(std::vector<std::string> args, const EnvironmentChanges& environment)
    : BridgeProcess(std::move(args), environment, next_console()) {}

BridgeProcess::BridgeProcess(std::vector<std::string> args, const EnvironmentChanges& environment,
                             const std::string& console)
    : out_path_(console + ".out"), err_path_(console + ".err"), child_([&] {
          // The arguments go last: under Wine the command is the loader, then the .exe, then what
          // the test passed.
          std::vector<std::string> command = program_under_test().command;
          command.insert(command.end(), args.begin(), args.end());
          return command;
      }(), environment, out_path_, err_path_) {}

bool BridgeProcess::wait_for_output(const std::string& text) {
    // 100 rounds of 50 ms are 5 s, or 30 s with a patience of 6. Text printed before the call
    // counts too.
    for (int i = 0; i < 100 * program_under_test().patience; ++i) {
        if (out().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int BridgeProcess::wait_exit() {
    // Twice as long as the wait for output: 10 s, or 60 s with a patience of 6.
    for (int i = 0; i < 200 * program_under_test().patience; ++i) {
        if (const auto status = child_.exit_status()) return *status;
        std::this_thread::sleep_for(50ms);
    }
    return -2;
}

std::string BridgeProcess::out() const { return read_console_file(out_path_); }
std::string BridgeProcess::err() const { return read_console_file(err_path_); }

}  // namespace orvin::test
