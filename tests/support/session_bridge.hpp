#pragma once
// A bridge with a Mumble session and the stand-in audio engine (frames fed by the test, received
// voice counted), and the control API client to drive it as the game does.
#include "support/http_client.hpp"
#include "support/murmur_server.hpp"
#include "support/test_audio.hpp"
#include "support/test_bridge.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace orvin::test {

struct SessionBridge {
    // `parent_channel` as --mumble-channel takes it.
    SessionBridge(const std::string& user, std::uint16_t port, const CertDigest& pin, const std::string& parent_channel = "");

    nlohmann::json diag();
    bool knows(const std::string& name);
    // POST /pos at (x, y, 0) facing +y in `cell`.
    void position(float x, float y, const std::string& cell);
    // One talk spurt of `frames` 10 ms frames, then the silence that closes it.
    void talk(int frames);

    TestBridge bridge;
    std::shared_ptr<TestAudio> audio;
    HttpClient client;
};

}  // namespace orvin::test
