// How long /pos takes to answer while the microphone talks, the processing chain running on the
// same runtime thread as the HTTP server and the Mumble session: two bridges on murmurd, each
// sending a steady tone and hearing the other; the game posts a position every 10 ms to the first.
// Rows: the chain as it starts, every switch off, and the microphone muted (nothing encoded).
// BENCH_SECONDS (default 15) sets each span.
#include "live_bench.hpp"
#include "talking_pair.hpp"
#include "support/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
namespace test = orvin::test;
using Clock = std::chrono::steady_clock;

void measure(const char* row, std::uint16_t port, int seconds) {
    test::HttpClient game(port);
    std::vector<double> took;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        const auto start = Clock::now();
        game.post_json("/pos", R"({"x":10,"y":20,"z":0,"yaw":0.5,"cell_id":"Riverwood"})");
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    std::sort(took.begin(), took.end());
    const auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<std::size_t>(q * static_cast<double>(took.size())))]; };
    std::printf("%-34s /pos p50 %5.2f ms  p99 %5.2f ms  max %5.2f ms  (%zu requests)\n", row, at(0.5), at(0.99),
                took.back(), took.size());
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(15);
    orvin::bench::TalkingPair pair;
    pair.wait_until_talking();

    measure("talking, chain as it starts", pair.bridge.bridge.port(), seconds);
    pair.bridge.client.post_json("/audio/processing",
                                 R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
    measure("talking, every switch off", pair.bridge.bridge.port(), seconds);
    pair.bridge.client.post_json("/audio/settings", R"({"mute_input":true})");
    measure("microphone muted", pair.bridge.bridge.port(), seconds);
    return 0;
}
