/*
 * Runs a private pulseaudio daemon in a temporary folder and points the whole process at it
 * through PULSE_SERVER. The constructor starts the daemon with its sinks, waits until pactl gets
 * an answer and then picks the defaults; a failed start and the destructor both clean up through
 * stop(). The remaining methods build shell commands around pactl and take the exit status as
 * their result. Sinks are known by name, sink0, sink1 and so on, and that index ties the
 * constructor, remove_sink and add_sink together.
 */
#include "support/pulse_server.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace orvin::test {
namespace {

// Index 1 and "Desk Speaker" give sink_name=sink1 sink_properties='device.description="Desk
// Speaker"'. The inner quotes keep a description with spaces in one piece, so it must not hold
// quotes itself.
std::string null_sink_arguments(std::size_t index, const std::string& description) {
    return "module-null-sink sink_name=sink" + std::to_string(index) + " sink_properties='device.description=\"" +
           description + "\"'";
}

}  // namespace

PulseServer::PulseServer(const std::vector<std::string>& sink_descriptions) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvin-pulse-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    socket_ = (folder_ / "native").string();

    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                     "--log-target=file:" + (folder_ / "pulse.log").string(),
                                     "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
    for (std::size_t i = 0; i < sink_descriptions.size(); ++i) {
        args.push_back("-L");
        args.push_back(null_sink_arguments(i, sink_descriptions[i]));
    }
    daemon_.emplace(args, EnvironmentChanges{{"HOME", folder_.string()}, {"XDG_RUNTIME_DIR", folder_.string()}});
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    // Up to 200 pauses of 50 ms, about 10 s, plus the time pactl itself takes.
    for (int i = 0; i < 200 && !pactl("info"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool ready = sink_descriptions.empty() ? pactl("info")
                                                 : pactl("set-default-sink sink0") && pactl("set-default-source sink0.monitor");
    if (!ready) {
        // The destructor does not run when a constructor throws, so the variable and the folder
        // must be cleared here.
        stop();
        throw std::runtime_error("pulseaudio did not start with its sinks");
    }
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::stop() {
    // The daemon goes first, as its socket and log lie in the folder removed below.
    daemon_.reset();
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string PulseServer::pactl_command(const std::string& arguments) const {
    return "PULSE_SERVER=unix:" + socket_ + " pactl " + arguments;
}

bool PulseServer::pactl(const std::string& arguments) const {
    return std::system((pactl_command(arguments) + " >/dev/null 2>&1").c_str()) == 0;
}

bool PulseServer::remove_sink(std::size_t index) const {
    // The space after the index keeps sink1 from matching sink10. The first column is the module's
    // number, and the -n test makes the command fail when no such sink is loaded.
    const std::string command = "m=$(" + pactl_command("list short modules") + " | grep 'sink_name=sink" +
                                std::to_string(index) + " ' | cut -f1) && [ -n \"$m\" ] && " +
                                pactl_command("unload-module \"$m\"") + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool PulseServer::has_corked_playback() const {
    return std::system((pactl_command("list sink-inputs") + " 2>/dev/null | grep -q 'Corked: yes'").c_str()) == 0;
}

bool PulseServer::add_sink(std::size_t index, const std::string& description) const {
    std::string quoted;  // the module's arguments as one word for the shell
    for (const char c : null_sink_arguments(index, description).substr(std::string("module-null-sink ").size())) {
        // The arguments go between double quotes below, so their own double quotes need a
        // backslash to reach pactl.
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return pactl("load-module module-null-sink \"" + quoted + "\"");
}

}  // namespace orvin::test
