/*
 * Starts a bridge with a real audio engine, logs it in to the test's murmurd and then drives it
 * over its HTTP API. The state tests wait on comes from the diagnostics route, fetched anew at
 * each look.
 */
#include "support/audio_bridge.hpp"

#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"

namespace orvin::test {

AudioBridge::AudioBridge(const std::string& user, const MurmurServer& murmur, std::uint16_t server_port)
    : bridge(user), client(bridge.port()) {
    auto engine = std::make_shared<voice::AudioEngine>(bridge.io().get_executor(), bridge.blocking_executor(),
                                                       voice::AudioContext::create("orvin-" + user), bridge.state());
    // One engine serves both as the state's device lister and as the session's audio, so the
    // devices listed are those of the engine in use.
    bridge.state().device_lister = engine;
    // Port 0 means murmurd's own; the certificate hash is murmurd's whichever port is used.
    bridge.start_session({"127.0.0.1", server_port != 0 ? server_port : murmur.port(), user, murmur.cert_sha256(), {}},
                         engine);
}

nlohmann::json AudioBridge::diag() { return nlohmann::json::parse(client.get("/audio/diag").body); }

bool AudioBridge::capture_runs(std::chrono::milliseconds limit) {
    return eventually([&] { return diag()["capture_ok"] == true; }, limit);
}

bool select_device(HttpClient& api, const std::string& kind, const std::string& description) {
    const nlohmann::json devices = nlohmann::json::parse(api.get("/audio/devices").body, nullptr, false);
    const auto& names = devices[kind + "_devices"];
    if (!names.is_array()) return false;
    for (const auto& name : names) {
        if (name.get<std::string>().find(description) == std::string::npos) continue;
        // The full listed name is sent, not the fragment searched for; the first match decides the
        // result, and later ones are not tried.
        const nlohmann::json selection{{"kind", kind}, {"name", name}};
        return nlohmann::json::parse(api.post_json("/audio/device", selection.dump()).body)["ok"] == true;
    }
    return false;
}

MicBridge::MicBridge(const std::string& user, const MurmurServer& murmur) : AudioBridge(user, murmur) {
    // The base constructor has already started the session with its microphone muted, so it is
    // opened here.
    client.post_json("/audio/settings", R"({"mute_input":false})");
}

std::uint64_t MicBridge::packets_sent() { return diag()["voice_packets_sent"].get<std::uint64_t>(); }

}  // namespace orvin::test
