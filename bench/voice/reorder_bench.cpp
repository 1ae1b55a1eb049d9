// What a speaker's sequence makes of a jittery, lossy path, against concealing every gap at
// once: ten minutes of 10 ms packets with 2 % loss and a delay drawn for each datagram from
// 0 to 40 ms (so they overtake each other), played by a listener that starts after 60 ms and
// takes 10 ms every 10 ms. A wait for a missing packet also ends between packets, as the
// receiver's wake-up ends it, once the listener is down to the hold floor. Prints, per policy,
// the frames concealed, the packets that came but were dropped as too late, the listener's
// underruns and its mean buffer.
#include "playback/mixer.hpp"
#include "dsp/samples.hpp"
#include "playback/voice_receive.hpp"
#include "playback/voice_sequence.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using orvin::voice::SpeakerSequence;

constexpr std::uint64_t packets = 60000;
constexpr std::uint64_t priming_frames = 6;  // the listener starts after 60 ms
constexpr std::uint64_t floor_frames = orvin::voice::hold_floor_samples / orvin::voice::frame_samples;

struct Arrival {
    std::uint64_t at_us;
    std::uint64_t seq;
};

std::vector<Arrival> jittery_path(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint64_t> delay(0, 40000);
    std::bernoulli_distribution lost(0.02);
    std::vector<Arrival> arrivals;
    for (std::uint64_t seq = 0; seq < packets; ++seq) {
        if (!lost(random)) arrivals.push_back({seq * 10000 + delay(random), seq});
    }
    std::ranges::sort(arrivals, {}, &Arrival::at_us);
    return arrivals;
}

struct Listener {
    std::uint64_t buffered = 0;  // frames
    bool priming = true;
    std::uint64_t underruns = 0;
    std::uint64_t buffered_sum = 0;
    std::uint64_t ticks = 0;

    void tick() {
        ++ticks;
        buffered_sum += buffered;
        if (priming) {
            priming = buffered < priming_frames;
            if (priming) return;
        }
        if (buffered == 0) {
            ++underruns;
            priming = true;
            return;
        }
        --buffered;
    }
};

void run(const char* policy, const std::vector<Arrival>& arrivals, bool wait_for_missing) {
    SpeakerSequence sequence;
    Listener listener;
    std::uint64_t next_tick_us = 5000;
    std::uint64_t concealed = 0;
    std::uint64_t played = 0;
    const auto play = [&](const std::vector<orvin::voice::Playout>& due) {
        for (const auto& next : due) {
            concealed += next.concealed_frames;
            ++played;
            listener.buffered += next.concealed_frames + 1;
        }
    };
    for (const auto& arrival : arrivals) {
        for (; next_tick_us <= arrival.at_us; next_tick_us += 10000) {
            if (sequence.waiting() && listener.buffered <= floor_frames) play(sequence.stop_waiting());
            listener.tick();
        }
        const bool running_short = !wait_for_missing || listener.buffered < floor_frames;
        play(sequence.arrive(arrival.seq, 1, {0}, running_short));
    }
    const auto per_mille = [](std::uint64_t n) { return 1000.0 * static_cast<double>(n) / static_cast<double>(packets); };
    std::printf("%-28s concealed %5.1f / 1000 frames  dropped late %5.1f / 1000  underruns %3llu  mean buffer %5.1f ms\n",
                policy, per_mille(concealed), per_mille(arrivals.size() - played),
                static_cast<unsigned long long>(listener.underruns),
                10.0 * static_cast<double>(listener.buffered_sum) / static_cast<double>(listener.ticks));
}

}  // namespace

int main() {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const auto arrivals = jittery_path(seed);
        std::printf("path %u: %zu of %llu packets arrive\n", seed, arrivals.size(), static_cast<unsigned long long>(packets));
        run("  conceal every gap at once", arrivals, false);
        run("  wait for a missing packet", arrivals, true);
    }
    return 0;
}
