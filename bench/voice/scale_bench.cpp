// Many bridges on one murmurd and one PulseAudio daemon, all in one cell and hearing each other,
// 8 of them talking a steady tone (or all, when fewer). For each count in BENCH_BRIDGES (default
// "10 20 50") it prints the CPU per bridge, the resident memory per bridge and the underruns
// the listeners counted over BENCH_SECONDS (default 20). All bridges live in this process, so
// the figures are its totals divided by the count; the tone comes from sox.
#include "live_bench.hpp"
#include "support/audio_bridge.hpp"
#include "support/child_process.hpp"
#include "support/process_figures.hpp"
#include "support/pulse_server.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
namespace test = orvin::test;
constexpr int talkers = 8;



std::uint64_t total_underruns(std::vector<std::unique_ptr<test::AudioBridge>>& bridges) {
    std::uint64_t total = 0;
    for (auto& b : bridges) total += b->diag()["audio_underruns"].get<std::uint64_t>();
    return total;
}

void run(int count, const test::MurmurServer& murmur, int seconds) {
    std::vector<std::unique_ptr<test::AudioBridge>> bridges;
    for (int i = 0; i < count; ++i) bridges.push_back(std::make_unique<test::AudioBridge>("b" + std::to_string(i), murmur));
    for (int i = 0; i < count; ++i) {
        auto& b = *bridges[static_cast<std::size_t>(i)];
        b.capture_runs(30s);
        // On a circle of 600 units around the origin: everyone within everyone's range.
        const double angle = 2 * 3.14159265 * i / count;
        b.client.post_json("/pos", R"({"x":)" + std::to_string(300 * std::cos(angle)) + R"(,"y":)" +
                                    std::to_string(300 * std::sin(angle)) + R"(,"z":0,"yaw":0,"cell_id":"Riverwood"})");
        b.client.post_json("/audio/settings", R"({"output_gate_open":true})");
        if (i < talkers) b.client.post_json("/audio/settings", R"({"mute_input":false})");
    }
    std::this_thread::sleep_for(3s);
    const std::uint64_t underruns_before = total_underruns(bridges);
    const double cpu_before = test::cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = 100.0 * (test::cpu_seconds() - cpu_before) / seconds;
    const std::uint64_t underruns = total_underruns(bridges) - underruns_before;
    const double resident_kb = std::atof(test::resident_memory().c_str());
    std::printf("%2d bridges, %d talking: %5.2f %% of a core per bridge (%6.1f %% in all), %6.0f kB resident per bridge, "
                "%llu underruns in %d s (%.2f per bridge)\n",
                count, std::min(count, talkers), cpu / count, cpu, resident_kb / count,
                static_cast<unsigned long long>(underruns), seconds, static_cast<double>(underruns) / count);
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(20);
    test::PulseServer pulse{{"Scale Speakers", "Scale Mic Feed"}};
    pulse.pactl("set-default-source sink1.monitor");
    const test::ChildProcess tone = orvin::bench::tone_into("sink1");
    test::MurmurServer murmur;
    murmur.start();
    for (const int count : orvin::bench::list_setting<int>("BENCH_BRIDGES", "10 20 50")) run(count, murmur, seconds);
    return 0;
}
