#pragma once
// A bridge with the real audio engine (on whatever PulseAudio daemon the test runs) that logs in
// to a murmurd and sends from its open microphone.
#include "support/http_client.hpp"
#include "support/murmur_server.hpp"
#include "support/test_bridge.hpp"

#include <cstdint>
#include <string>

namespace orvin::test {

struct MicBridge {
    MicBridge(const std::string& user, const MurmurServer& murmur);
    // voice_packets_sent of /audio/diag.
    std::uint64_t packets_sent();

    TestBridge bridge;
    HttpClient client;
};

}  // namespace orvin::test
