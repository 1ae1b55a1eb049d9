// CPU and resident memory of a bridge beside the real Mumble client, both logged in to one
// murmurd on PulseAudio virtual devices and measured over the same span. Rows: both idle with
// their devices open (the bridge's microphone muted, the client on push-to-talk), then one
// stream each way (each talks a steady tone and hears the other), with the bridge's processing
// chain as it starts and then with every switch off, and then with binaural rendering chosen (the
// real client, linked to no game, sends no position, so its voice stays centred: the row shows
// what choosing the mode costs by itself). Then the client's stream is positioned, in stereo and
// in binaural mode: its Link plugin would take a position only from a game writing the block of
// this user, whose place the bridge's own player would be, so the bridge's game says where its
// player sees the client instead (the position source "game"), 45 degrees to the right. Each row
// says how often the threads of either woke a second. The bridge is this process and nothing
// else: the tones come from sox, the client is its own process.
// BENCH_SECONDS (default 20) sets each span.
#include "live_bench.hpp"
#include "support/audio_bridge.hpp"
#include "support/child_process.hpp"
#include "support/game_feed.hpp"
#include "support/process_figures.hpp"
#include "support/pulse_server.hpp"
#include "support/real_mumble_client.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <thread>

namespace {
using namespace std::chrono_literals;
namespace test = orvin::test;

void measure(const char* row, pid_t client, int seconds) {
    const std::string client_pid = std::to_string(client);
    const double bridge_start = test::cpu_seconds();
    const double client_start = test::cpu_seconds_of(client);
    const std::uint64_t bridge_woke = test::voluntary_switches();
    const std::uint64_t client_woke = test::voluntary_switches(client_pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double bridge = 100.0 * (test::cpu_seconds() - bridge_start) / seconds;
    const double real_client = 100.0 * (test::cpu_seconds_of(client) - client_start) / seconds;
    const auto per_second = [seconds](std::uint64_t now, std::uint64_t before) {
        return static_cast<double>(now - before) / seconds;
    };
    std::printf("%-24s bridge %5.2f %% of a core, %4.0f wake-ups/s, resident %s (%s) | real client %5.2f %% of a core, "
                "%4.0f wake-ups/s, resident %s\n",
                row, bridge, per_second(test::voluntary_switches(), bridge_woke), test::resident_memory().c_str(),
                test::memory_shares().c_str(), real_client, per_second(test::voluntary_switches(client_pid), client_woke),
                test::resident_memory(client_pid).c_str());
}

// Where the bridge's mixer places the client, as /audio/speakers says.
std::string client_position(test::AudioBridge& bridge) {
    const auto speakers = nlohmann::json::parse(bridge.client.get("/audio/speakers").body, nullptr, false)["speakers"];
    for (const auto& speaker : speakers) {
        if (speaker["name"] == "client") return speaker["position"].dump();
    }
    return "nowhere: the client is not among the speakers";
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(20);
    // Sinks 0 and 1: the bridge's speakers and microphone feed (its defaults); 2 and 3: the client's.
    test::PulseServer pulse{{"Bridge Speakers", "Bridge Mic Feed", "Client Speakers", "Client Mic Feed"}};
    pulse.pactl("set-default-source sink1.monitor");
    test::MurmurServer murmur;
    murmur.start();
    const test::VirtualDisplay display;

    test::AudioBridge bridge("bridge", murmur);
    bridge.capture_runs();
    bridge.client.post_json("/audio/settings", R"({"output_gate_open":true})");
    {
        const test::RealMumbleClient idle(murmur, display,
                                          {"client", "sink3.monitor", "sink2", {{"audio", {{"transmit", "2"}}}}});
        std::this_thread::sleep_for(3s);
        measure("idle, devices open", idle.pid(), seconds);
    }
    auto bridge_voice = orvin::bench::tone_into("sink1", 660);
    auto client_voice = orvin::bench::tone_into("sink3");
    bridge.client.post_json("/audio/settings", R"({"mute_input":false})");
    const test::RealMumbleClient talking(murmur, display, {"client", "sink3.monitor", "sink2", {}});
    std::this_thread::sleep_for(3s);
    // The client runs its own default processing (noise suppression, gain) all along.
    measure("one stream each way", talking.pid(), seconds);
    bridge.client.post_json("/audio/processing",
                            R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
    std::this_thread::sleep_for(1s);
    measure("  the same, chain off", talking.pid(), seconds);
    bridge.client.post_json("/audio/spatial", R"({"mode":"binaural"})");
    std::this_thread::sleep_for(1s);
    measure("  the same, binaural", talking.pid(), seconds);

    bridge.client.post_json("/audio/spatial", R"({"mode":"stereo"})");
    bridge.client.post_json("/pos", R"({"x":0,"y":0,"z":0,"yaw":0,"cell_id":"Inn"})");
    const test::GameFeed sight(bridge.bridge.port(),
                               R"({"players":[{"name":"client","x":212,"y":212,"z":0,"cell_id":"Inn"}]})", "/players");
    bridge.client.post_json("/audio/position-source", R"({"source":"game"})");
    std::this_thread::sleep_for(1s);
    std::printf("  (the bridge places the client at %s)\n", client_position(bridge).c_str());
    measure("  positioned, stereo", talking.pid(), seconds);
    bridge.client.post_json("/audio/spatial", R"({"mode":"binaural"})");
    std::this_thread::sleep_for(1s);
    measure("  positioned, binaural", talking.pid(), seconds);
    return 0;
}
