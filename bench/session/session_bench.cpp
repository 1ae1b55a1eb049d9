// Prints the cost of a bridge connected to a real murmurd on loopback: CPU and memory while
// idle, and the bytes per second one talking player puts on the wire through the TCP tunnel
// and over UDP. BENCH_IDLE_SECONDS (default 60) and BENCH_TALK_SECONDS (default 5) set the spans.
#include "common/log.hpp"
#include "support/http_client.hpp"
#include "support/murmur_server.hpp"
#include "support/process_figures.hpp"
#include "support/test_audio.hpp"
#include "support/test_bridge.hpp"
#include "support/udp_relay.hpp"
#include "support/wait_until.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;
using orvin::test::eventually;

int seconds_from_env(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

// Opus at 32 kbit/s gives 40 bytes per 10 ms frame.
constexpr std::size_t opus_frame_bytes = 40;

// One talk spurt of 10 ms frames for `seconds`, then the silence that closes it.
void talk(orvin::test::TestAudio& audio, int seconds) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 100; ++i) {
        audio.feed(0, opus_frame_bytes);
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(200ms);
}

std::string transport_of(orvin::test::HttpClient& client) {
    return nlohmann::json::parse(client.get("/audio/diag").body)["voice_transport"];
}

}  // namespace

int main() {
    const int idle_seconds = seconds_from_env("BENCH_IDLE_SECONDS", 60);
    const int talk_seconds = seconds_from_env("BENCH_TALK_SECONDS", 5);
    orvin::log::init(std::getenv("BENCH_LOG") ? std::getenv("BENCH_LOG") : "warn", "never");

    orvin::test::MurmurServer murmur;
    murmur.start();
    orvin::test::UdpRelay relay(murmur.port());
    relay.cut(true);  // no UDP path at first: voice takes the tunnel

    orvin::test::TestBridge bridge("bench");
    auto audio = std::make_shared<orvin::test::TestAudio>(bridge.io().get_executor());
    bridge.start_session({"127.0.0.1", relay.port(), "bench", murmur.cert_sha256(), {}}, audio);
    orvin::test::HttpClient client(bridge.port());
    if (!eventually([&] { return bridge.state().stats->mumble_connected.get(); })) {
        std::puts("bridge did not connect");
        return 1;
    }
    std::this_thread::sleep_for(1s);

    const double idle_start = orvin::test::cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double idle_cpu = orvin::test::cpu_seconds() - idle_start;
    std::printf("idle, connected:    %.3f CPU s in %d s (%.3f%% of one core), resident memory %s\n", idle_cpu,
                idle_seconds, 100.0 * idle_cpu / idle_seconds, orvin::test::resident_memory().c_str());

    const std::uint64_t tcp_before = relay.tcp_bytes_to_target();
    talk(*audio, talk_seconds);
    const double tunnel_rate = static_cast<double>(relay.tcp_bytes_to_target() - tcp_before) / talk_seconds;
    std::printf("talking, tunnel:    %.0f bytes/s upstream over TLS (transport %s)\n", tunnel_rate,
                transport_of(client).c_str());

    relay.cut(false);
    if (!eventually([&] { return transport_of(client) == "udp"; }, 30s)) {
        std::puts("UDP path was not confirmed");
        return 1;
    }
    const std::uint64_t udp_before = relay.udp_bytes_to_target();
    const std::uint64_t tcp_udp_before = relay.tcp_bytes_to_target();
    talk(*audio, talk_seconds);
    std::printf("talking, UDP:       %.0f bytes/s upstream in datagrams, %.0f bytes/s of control traffic over TLS\n",
                static_cast<double>(relay.udp_bytes_to_target() - udp_before) / talk_seconds,
                static_cast<double>(relay.tcp_bytes_to_target() - tcp_udp_before) / talk_seconds);
    return 0;
}
