#pragma once
// Bridges with the real audio engine (on whatever PulseAudio daemon the test runs), logged in to
// a murmurd.
#include "support/http_client.hpp"
#include "support/murmur_server.hpp"
#include "support/test_bridge.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace orvin::test {

// Its microphone muted and its output gate shut, as a session starts. `server_port`, when not 0,
// stands in for murmurd's own (a relay's in front of it).
struct AudioBridge {
    AudioBridge(const std::string& user, const MurmurServer& murmur, std::uint16_t server_port = 0);
    // /audio/diag.
    nlohmann::json diag();
    // Waits until the microphone delivers (capture_ok on /audio/diag); false if it did not in time.
    bool capture_runs(std::chrono::milliseconds limit = std::chrono::seconds(10));

    TestBridge bridge;
    HttpClient client;
};

// Chooses the device of `kind` whose name contains `description` through the control API at
// `api` (a bridge's or the program's); the sound system under Wine may name a device a little
// differently from PulseAudio.
bool select_device(HttpClient& api, const std::string& kind, const std::string& description);

// Sends from its open microphone.
struct MicBridge : AudioBridge {
    MicBridge(const std::string& user, const MurmurServer& murmur);
    // voice_packets_sent of /audio/diag.
    std::uint64_t packets_sent();
};

}  // namespace orvin::test
