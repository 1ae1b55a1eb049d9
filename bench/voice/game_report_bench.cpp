// What the game's report of the players it sees costs: two bridges on murmurd, each sending a
// steady tone and hearing the other, while the game posts /players with 512 entries 20 times a
// second to the first, which places voices by it. Rows: no report, the report. Printed per row:
// the time each POST takes to answer (p50, p99, max, in µs) and the CPU of this process (both
// bridges and the game's client: the difference between the rows is the report's). A last row
// times the route's handler alone on the request thread (parsing, checking, the swap), without
// the connection. BENCH_SECONDS (default 15) sets each span.
#include "bridge/game_routes.hpp"
#include "live_bench.hpp"
#include "talking_pair.hpp"
#include "support/http_client.hpp"
#include "support/process_figures.hpp"
#include "support/route_exchanges.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
namespace test = orvin::test;
using Clock = std::chrono::steady_clock;

void measure(const char* row, std::uint16_t port, int seconds, bool report) {
    test::HttpClient game(port);
    const std::string players = test::game_players_body(512);
    std::vector<double> took;
    const double cpu_start = test::cpu_seconds();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        if (report) {
            const auto start = Clock::now();
            game.post_json("/players", players);
            took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        next += 50ms;
        std::this_thread::sleep_until(next);
    }
    const double cpu = 100.0 * (test::cpu_seconds() - cpu_start) / seconds;
    if (took.empty()) {
        std::printf("%-26s CPU %5.1f %%\n", row, cpu);
        return;
    }
    std::sort(took.begin(), took.end());
    const auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<std::size_t>(q * static_cast<double>(took.size())))]; };
    std::printf("%-26s CPU %5.1f %%  POST /players p50 %6.0f us  p99 %6.0f us  max %6.0f us  (%zu requests, %zu bytes each)\n",
                row, cpu, at(0.5), at(0.99), took.back(), took.size(), players.size());
}

void time_handler() {
    orvin::state::BridgeState state;
    orvin::bridge::Request request{orvin::bridge::http::verb::post, "/players", 11};
    request.set(orvin::bridge::http::field::content_type, "application/json");
    request.body() = test::game_players_body(512);
    constexpr int rounds = 2000;
    std::vector<double> took;
    took.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const auto answer = orvin::bridge::post_game_players(state, request);
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (answer.result_int() != 200) std::printf("refused: %s\n", answer.body().c_str());
    }
    std::sort(took.begin(), took.end());
    std::printf("%-26s handler p50 %6.0f us  p99 %6.0f us  (%d calls)\n", "512 players, route alone", took[rounds / 2],
                took[rounds * 99 / 100], rounds);
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(15);
    orvin::bench::TalkingPair pair;
    pair.bridge.client.post_json("/audio/position-source", R"({"source":"game"})");
    pair.wait_until_talking();

    measure("one stream each way", pair.bridge.bridge.port(), seconds, false);
    measure("with 512 players at 20/s", pair.bridge.bridge.port(), seconds, true);
    time_handler();
    return 0;
}
