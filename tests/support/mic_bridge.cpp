/*
 * Builds a bridge with a real audio engine, starts its session on the test server and opens the
 * microphone with a settings request, after which packets_sent() reads the running count from the
 * diagnostics.
 */
#include "support/mic_bridge.hpp"

#include "voice/audio_engine.hpp"

#include <nlohmann/json.hpp>

namespace orvin::test {

MicBridge::MicBridge(const std::string& user, const MurmurServer& murmur) : bridge(user), client(bridge.port()) {
    auto engine = std::make_shared<voice::AudioEngine>(bridge.io().get_executor(), bridge.blocking_executor(),
                                                       voice::AudioContext::create("orvin-" + user), bridge.state());
    // The bridge state and the session share this engine.
    bridge.state().device_lister = engine;
    bridge.start_session({"127.0.0.1", murmur.port(), user, murmur.cert_sha256(), {}}, engine);
    client.post_json("/audio/settings", R"({"mute_input":false})");
}

std::uint64_t MicBridge::packets_sent() {
    return nlohmann::json::parse(client.get("/audio/diag").body)["voice_packets_sent"].get<std::uint64_t>();
}

}  // namespace orvin::test
