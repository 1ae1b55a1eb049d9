// Playback and capture periods on the isolated PulseAudio daemon with the processors busy: the
// breaks in a steady tone at each latency a stream may ask for. On two processors it shows a
// player's two-core machine: `taskset -c 0,1 ./bench_voice_device_periods` (BENCH_LOAD_THREADS
// spinning threads, default 2; BENCH_SECONDS per setting, default 20; BENCH_PLAYBACK=0 leaves the
// playback rows out). The last capture row is the bridge's own period choice, which starts at the
// shortest period and steps up where the stream breaks: its breaks, beside those of the fixed
// periods, and the periods it used. The Windows program's
// sound layer is measured the same way under Wine by device_periods_wine.sh, which also runs
// `bench_voice_device_periods --listen SOURCE SECONDS`: the breaks in what the PulseAudio source
// named like SOURCE (on the daemon PULSE_SERVER names) hears, as a recorder outside Wine.
#include "device_periods.hpp"
#include "live_bench.hpp"
#include "support/pulse_server.hpp"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    namespace voice = orvin::voice;
    namespace bench = orvin::bench;
    if (argc == 4 && std::string(argv[1]) == "--listen") {
        auto context = *voice::AudioContext::create("orvin-bench");
        const auto source = bench::device_named(*context, voice::DeviceKind::input, argv[2]);
        if (!source) return 1;
        const std::chrono::seconds span(std::max(1, std::atoi(argv[3])));
        const auto figures = bench::listen_for_breaks(*context, *source, span);
        std::printf("%zu breaks (%.1f ms of silence) in %lld s\n", figures.breaks, figures.missing_ms,
                    static_cast<long long>(span.count()));
        return 0;
    }
    const orvin::test::PulseServer pulse{{"Period Sink"}};
    auto context = *voice::AudioContext::create("orvin-bench");
    const auto sink = (*context->devices(voice::DeviceKind::output))[0];
    const auto monitor = (*context->devices(voice::DeviceKind::input))[0];
    const char* threads = std::getenv("BENCH_LOAD_THREADS");
    const unsigned busy = threads != nullptr ? static_cast<unsigned>(std::atoi(threads)) : 2;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("%d processors, %u of them kept busy\n", CPU_COUNT(&cpus), busy);
    const bench::BusyLoad load(busy);
    const std::chrono::seconds span(bench::span_seconds(20));
    const char* playback = std::getenv("BENCH_PLAYBACK");
    const bool playback_rows = playback == nullptr || std::string(playback) != "0";
    for (const auto latency : {5000us, 7500us, 10000us, 15000us, 20000us, 25000us, 100000us}) {
        if (!playback_rows) break;
        const auto figures = bench::measure_period(*context, sink, monitor, bench::Direction::playback, latency, span);
        std::printf("%s\n", bench::period_row(bench::Direction::playback, latency, figures, span).c_str());
        std::fflush(stdout);
    }
    for (const auto latency : {10000us, 20000us, 40000us, 100000us}) {
        const auto figures = bench::measure_period(*context, sink, monitor, bench::Direction::capture, latency, span);
        std::printf("%s\n", bench::period_row(bench::Direction::capture, latency, figures, span).c_str());
        std::fflush(stdout);
    }
    const auto adaptive = bench::measure_adaptive_capture(*context, sink, monitor, span);
    std::printf("capture  adaptive     : %3zu breaks (%6.1f ms of silence) in %lld s, %llu seen by the choice, %zu changes;",
                adaptive.figures.breaks, adaptive.figures.missing_ms, static_cast<long long>(span.count()),
                static_cast<unsigned long long>(adaptive.watched_breaks), adaptive.changes);
    for (std::size_t i = 0; i < voice::capture_periods.size(); ++i) {
        std::printf(" %lld ms for %d s,", static_cast<long long>(voice::capture_periods[i].count()), adaptive.seconds_at[i]);
    }
    std::printf(" capture period in use %lld ms\n", static_cast<long long>(adaptive.last.count()));
    return 0;
}
