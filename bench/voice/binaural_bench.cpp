// What binaural rendering costs beside the stereo pan: one 10 ms mixing pass (every speaker's
// playout, colour and renderer) for 1, 4, 16 and 32 speakers around the listener, in
// microseconds and as a share of one core (a pass every 10 ms), with the listener still and
// with the listener turning 5 degrees every pass (so each binaural speaker crossfades two
// filters all the time, the costliest case). BENCH_BLOCKS (default 2000) sets each run; each
// figure is the better of two. Then the delay binaural rendering adds: where an impulse comes
// out against where the set's own response for that direction peaks.
#include "playback/binaural.hpp"
#include "playback/mix_pass.hpp"
#include "playback/spatial_set.hpp"
#include "playback/voice_receive.hpp"

#include <mysofa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

namespace {
using namespace orvin;
using Clock = std::chrono::steady_clock;
constexpr std::size_t block = 480;

std::size_t blocks_per_run() {
    const char* given = std::getenv("BENCH_BLOCKS");
    return given ? static_cast<std::size_t>(std::strtoul(given, nullptr, 10)) : 2000;
}

std::vector<std::int16_t> talk(std::size_t samples, unsigned seed) {
    std::vector<std::int16_t> out(samples);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) / 8 - 2048);
    }
    return out;
}

// Mean microseconds per pass of `blocks` passes, speakers kept fed outside the timing.
double pass_us(state::SpatialMode mode, std::size_t speakers, bool turning, const std::shared_ptr<voice::SpatialSet>& set) {
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    auto choice = std::make_shared<state::SpatialChoice>();
    state::choose_spatial(*choice, set.get(), mode);
    voice::Mixer mixer(listener, std::make_shared<Guarded<std::string>>("Inn"), nullptr, nullptr,
                       voice::MixerSpatial{choice, set});
    voice::MixBuffers buffers;
    const auto audio = talk(block, 5);
    const auto feed = [&] {
        for (std::uint32_t s = 0; s < speakers; ++s) {
            const float angle = static_cast<float>(s) * 2.0f * std::numbers::pi_v<float> / static_cast<float>(speakers);
            voice::push_speaker_audio(mixer, s + 1, audio,
                                      {transport::VoicePosition{200 * std::sin(angle), 200 * std::cos(angle),
                                                                static_cast<float>(s % 3) * 40.0f},
                                       2100.0f, std::string("Inn"), "p" + std::to_string(s)});
        }
    };
    for (int i = 0; i < 20; ++i) feed();
    Clock::duration spent{};
    const std::size_t blocks = blocks_per_run();
    for (std::size_t b = 0; b < blocks; ++b) {
        feed();
        if (turning) listener->set({true, 0, 0, 0, static_cast<float>(b) * 5.0f * std::numbers::pi_v<float> / 180.0f});
        const auto start = Clock::now();
        voice::mix_block(mixer, block, buffers);
        spent += Clock::now() - start;
    }
    return std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(blocks);
}

double best_of_two(state::SpatialMode mode, std::size_t speakers, bool turning,
                   const std::shared_ptr<voice::SpatialSet>& set) {
    return std::min(pass_us(mode, speakers, turning, set), pass_us(mode, speakers, turning, set));
}

// Samples between the peak of an impulse rendered from a direction and the peak of the set's
// own response there, the larger of the two ears.
long added_delay_samples(const voice::HrirSet& set) {
    int length = 0, error = 0;
    MYSOFA_EASY* easy = mysofa_open(voice::default_hrtf_set_path().c_str(), 48000.0f, &length, &error);
    if (!easy) return -1;
    long worst = 0;
    for (const voice::VoiceDirection d : {voice::VoiceDirection{1, 0, 0}, {0, -1, 0}, {-0.7f, 0.7f, 0}, {0.6f, 0, 0.8f}}) {
        std::vector<float> left_ir(static_cast<std::size_t>(length)), right_ir(left_ir.size());
        float left_delay = 0, right_delay = 0;
        mysofa_getfilter_float_nointerp(easy, d.ahead, d.left, d.up, left_ir.data(), right_ir.data(), &left_delay,
                                        &right_delay);
        std::vector<float> impulse(4 * block, 0.0f), left(impulse.size(), 0.0f), right(impulse.size(), 0.0f);
        impulse[block - 1] = 1.0f;  // the last sample of a block
        const auto state = voice::make_binaural_voice(set);
        voice::BinauralBus bus;
        bus.reserve(block);
        for (std::size_t at = 0; at < impulse.size(); at += block) {
            bus.begin(block);
            bus.add(set, *state, std::span(impulse).subspan(at, block), 1.0f, d, at == 0);
            bus.finish({std::span(left).subspan(at, block), std::span(right).subspan(at, block)});
        }
        const auto peak = [](const std::vector<float>& v) {
            return static_cast<long>(std::max_element(v.begin(), v.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - v.begin());
        };
        worst = std::max({worst, peak(left) - static_cast<long>(block - 1) - peak(left_ir),
                          peak(right) - static_cast<long>(block - 1) - peak(right_ir)});
    }
    mysofa_close(easy);
    return worst;
}

}  // namespace

int main() {
    auto set = std::make_shared<voice::SpatialSet>(voice::default_hrtf_set_path());
    if (const auto error = set->load()) {
        std::printf("no set: %s\n", error->c_str());
        return 1;
    }
    std::printf("One 10 ms mixing pass, mean of %zu, better of two runs (share of one core)\n", blocks_per_run());
    std::printf("%9s %8s | %18s %18s %7s | %18s %7s\n", "speakers", "", "stereo pan", "binaural still", "ratio",
                "binaural turning", "ratio");
    for (const std::size_t speakers : {1u, 4u, 16u, 32u}) {
        const double pan = best_of_two(state::SpatialMode::stereo, speakers, false, set);
        const double still = best_of_two(state::SpatialMode::binaural, speakers, false, set);
        const double turning = best_of_two(state::SpatialMode::binaural, speakers, true, set);
        std::printf("%9zu %8s | %9.1f us %5.2f%% %9.1f us %5.2f%% %6.2fx | %9.1f us %5.2f%% %6.2fx\n", speakers, "",
                    pan, pan / 100.0, still, still / 100.0, still / pan, turning, turning / 100.0, turning / pan);
    }
    const long delay = added_delay_samples(*set->ready());
    std::printf("Added delay of binaural rendering: %ld samples (%.2f ms)\n", delay, static_cast<double>(delay) / 48.0);
    return 0;
}
