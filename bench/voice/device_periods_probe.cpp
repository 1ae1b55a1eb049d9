// The Windows program's sound layer (cubeb over WASAPI) at each playback and capture latency,
// with the processors busy: the same breaks in a steady tone as bench_voice_device_periods
// counts on Linux. device_periods_wine.sh runs it under Wine against an isolated PulseAudio
// daemon; the arguments name the sink and its monitor (a part of each name is enough). With
// `--play MS` instead of the monitor it only plays the tone into the sink at that latency for
// BENCH_SECONDS, for a recorder outside Wine.
#include "device_periods.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {
namespace voice = orvin::voice;

unsigned number_from(const char* variable, unsigned fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr ? static_cast<unsigned>(std::atoi(value)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    namespace bench = orvin::bench;
    const bool play_only = argc == 4 && std::string(argv[2]) == "--play";
    if (argc != 3 && !play_only) {
        std::fprintf(stderr, "usage: device_periods_probe SINK MONITOR | device_periods_probe SINK --play MS\n");
        return 2;
    }
    auto context = voice::AudioContext::create("orvin-probe");
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message().c_str());
        return 1;
    }
    const auto sink = bench::device_named(**context, voice::DeviceKind::output, argv[1]);
    const auto monitor = play_only ? sink : bench::device_named(**context, voice::DeviceKind::input, argv[2]);
    if (!sink || !monitor) {
        std::fprintf(stderr, "no output named like '%s' or no input named like '%s'\n", argv[1], argv[2]);
        return 1;
    }
    const unsigned busy = number_from("BENCH_LOAD_THREADS", 2);
    const bench::BusyLoad load(busy);
    const std::chrono::seconds span(std::max(1u, number_from("BENCH_SECONDS", 20)));
    if (play_only) {
        bench::play_tone(**context, *sink, std::chrono::microseconds(1000 * std::atoi(argv[3])), span);
        return 0;
    }
    std::printf("%u threads kept busy\n", busy);
    for (const auto latency : {5000us, 10000us, 15000us, 20000us, 25000us, 100000us}) {
        const auto figures = bench::measure_period(**context, *sink, *monitor, bench::Direction::playback, latency, span);
        std::printf("%s\n", bench::period_row(bench::Direction::playback, latency, figures, span).c_str());
        std::fflush(stdout);
    }
    for (const auto latency : {10000us, 20000us, 40000us, 100000us}) {
        const auto figures = bench::measure_period(**context, *sink, *monitor, bench::Direction::capture, latency, span);
        std::printf("%s\n", bench::period_row(bench::Direction::capture, latency, figures, span).c_str());
        std::fflush(stdout);
    }
    return 0;
}
