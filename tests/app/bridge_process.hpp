#pragma once
// The real program as a child process with its console streams in files: the Linux build (this
// one's, or the one ORVIN_LINUX_PROGRAM names, e.g. a build pinned to another server), or the
// Windows build under Wine when ORVIN_WINDOWS_PROGRAM names its .exe, so that one suite checks
// both programs.
#include "support/child_process.hpp"
#include "support/http_client.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvin::test {

struct Program {
    std::vector<std::string> command;
    bool windows = false;
    int patience = 1;  // how many times longer than the Linux program it may take
};

const Program& program_under_test();

// The variable's value when it is set and not empty.
std::optional<std::string> environment_value(const char* name);

// The folder with cert.pem and key.pem of the Mumble server the program's build is pinned to,
// when ORVIN_PROGRAM_SERVER_CERT names one (scripts/test-windows.sh gives it for the Windows
// program); the tests that need a session skip without it.
std::optional<std::filesystem::path> pinned_server_certificate();

// Where the program keeps voice.json and its client certificate: on Linux the test's sandbox;
// under Wine the profile of the prefix's user, as Wine keeps its own application-data folder.
std::filesystem::path program_preferences_folder();
std::filesystem::path wine_preferences_folder(const std::filesystem::path& prefix, const std::string& user);

// Whether the file holds a private key and a certificate, as the client certificate file does.
bool holds_client_certificate(const std::filesystem::path& file);

// The whole file, empty when there is none.
std::string file_text(const std::filesystem::path& path);

// The JSON answer of GET `path`; a discarded value when it is not JSON.
nlohmann::json get_json(HttpClient& api, const std::string& path);

// Killed when it goes, and when the thread that started it ends.
class BridgeProcess {
public:
    // `environment` as ChildProcess takes it.
    explicit BridgeProcess(std::vector<std::string> args, const EnvironmentChanges& environment = {});
    ~BridgeProcess() { child_.stop(std::chrono::milliseconds(0)); }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // Waits (bounded) until the console shows `text`.
    bool wait_for_output(const std::string& text);
    // The exit status; -1 when a signal ended it, -2 when it did not end in time.
    int wait_exit();
    void signal(int number) const { child_.signal(number); }
    // Under Wine the loader becomes the Windows program in the same process.
    pid_t pid() const { return child_.pid(); }
    // The console streams, without the carriage returns of Windows line ends.
    std::string out() const;
    std::string err() const;

private:
    BridgeProcess(std::vector<std::string> args, const EnvironmentChanges& environment, const std::string& console);

    std::string out_path_, err_path_;
    ChildProcess child_;
};

}  // namespace orvin::test
