#pragma once
// An isolated PulseAudio daemon for the tests, with null sinks as speakers (their monitors serve
// as microphones). The process talks to it through PULSE_SERVER while the object lives.
#include "support/child_process.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvin::test {

class PulseServer {
public:
    // One null sink per description; the first becomes the default sink and its monitor the
    // default source. Without descriptions the daemon has no devices at all.
    explicit PulseServer(const std::vector<std::string>& sink_descriptions);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Runs `pactl` against this daemon; true on success.
    bool pactl(const std::string& arguments) const;
    // The i-th sink of the constructor goes away, as an unplugged headset does, and comes back.
    bool remove_sink(std::size_t index) const;
    bool add_sink(std::size_t index, const std::string& description) const;
    // Whether some playback stream is corked (paused by its client).
    bool has_corked_playback() const;

private:
    void stop();
    // `pactl ARGUMENTS` for the shell, talking to this daemon.
    std::string pactl_command(const std::string& arguments) const;

    std::filesystem::path folder_;
    std::string socket_;
    std::optional<ChildProcess> daemon_;
};

}  // namespace orvin::test
