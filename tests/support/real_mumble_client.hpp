#pragma once
// The real Mumble client (Debian's `mumble`) as a peer of the bridge in tests and benchmarks: it
// runs on a virtual X display with a throwaway home, trusts the test murmurd's certificate,
// logs in with a certificate of its own and uses the test's PulseAudio daemon for sound.
#include "support/child_process.hpp"
#include "support/murmur_server.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvin::test {

// An Xvfb server on a display number nobody uses.
class VirtualDisplay {
public:
    VirtualDisplay();
    const std::string& name() const { return name_; }  // ":N"
    // A PNG of the whole screen (ImageMagick's `import`).
    bool save_screenshot(const std::filesystem::path& png) const;

private:
    std::string name_;
    std::optional<ChildProcess> server_;
};

// Client settings by section and key, as in its Mumble.conf.
using MumbleSettings = std::map<std::string, std::map<std::string, std::string>>;

struct RealClientOptions {
    std::string name;
    std::string input_source;  // a PulseAudio source, e.g. "sink1.monitor"
    std::string output_sink;   // a PulseAudio sink, e.g. "sink0"
    MumbleSettings extra;      // added to (or replacing) the settings a test client always has
};

class RealMumbleClient {
public:
    // Starts the client and returns once its sound output runs and murmurd has authenticated it
    // (throws when the output fails three starts or the login takes longer than 30 s).
    RealMumbleClient(const MurmurServer& murmur, const VirtualDisplay& display, RealClientOptions options);
    ~RealMumbleClient();
    RealMumbleClient(const RealMumbleClient&) = delete;
    RealMumbleClient& operator=(const RealMumbleClient&) = delete;

    pid_t pid() const { return client_ ? client_->pid() : -1; }
    // What the client wrote to its standard output and error.
    std::string output() const;

private:
    TempFolder home_;
    std::optional<ChildProcess> client_;
};

// The Mumble Link block a client creates for this user, where the bridge finds it.
std::filesystem::path mumble_link_block_path();

}  // namespace orvin::test
