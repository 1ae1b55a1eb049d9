// What the microphone's processing chain costs per 10 ms frame: each stage on its own and the
// whole chain, on a sung vowel with pink noise and its own echo (the far end fed as the speakers
// play it), in microseconds and as a share of one core (a frame every 10 ms). BENCH_FRAMES
// (default 3000, 30 s of audio) sets the run; each figure is taken over two runs of it. RNNoise and
// the chain are timed with each build of RNNoise this processor runs. Then what
// each stage delays the voice by: the lag at which its output best matches its input.
#include "support/test_signals.hpp"
#include "capture/auto_gain.hpp"
#include "capture/capture_processor.hpp"
#include "capture/echo_canceller.hpp"
#include "capture/noise_suppressor.hpp"
#include "capture/rnnoise_builds.h"
#include "capture/speech_detector.hpp"
#include "capture/activation_gate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace orvin;
using Clock = std::chrono::steady_clock;
constexpr std::size_t frame = voice::frame_samples;

struct Audio {
    std::vector<std::int16_t> microphone;  // the voice, noise, and the echo of the far end
    std::vector<std::int16_t> far_end;
};

Audio audio(std::size_t frames) {
    Audio a;
    a.far_end = test::sung_vowels(frames, -20.0, 7);
    auto voice = test::sung_vowels(frames, -25.0);
    std::vector<std::int16_t> echo(a.far_end.size(), 0);
    for (std::size_t n = 2400; n < echo.size(); ++n) echo[n] = static_cast<std::int16_t>(a.far_end[n - 2400] / 3);
    a.microphone = test::mixed(test::mixed(voice, test::pink_noise(voice.size(), -40.0)), echo);
    return a;
}

// Microseconds per frame: `work(i)` on frame i, timed frame by frame; median and 95th percentile.
struct Cost {
    double median = 0, p95 = 0;
};

Cost time_frames(std::size_t frames, const std::function<void(std::size_t)>& work) {
    std::vector<double> took(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        work(i);
        took[i] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    std::sort(took.begin(), took.end());
    return {took[frames / 2], took[frames * 95 / 100]};
}

voice::PcmFrame frame_of(const std::vector<std::int16_t>& samples, std::size_t i) {
    voice::PcmFrame f;
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(i * frame), frame, f.begin());
    return f;
}

std::array<float, frame> scaled_of(const std::vector<std::int16_t>& samples, std::size_t i) {
    std::array<float, frame> f;
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(i * frame), frame, f.begin());
    return f;
}

double power_of(std::span<const float> f) {
    double sum = 0;
    for (const float s : f) sum += double{s} * double{s};
    return sum / (32768.0 * 32768.0 * static_cast<double>(f.size()));
}

// The lag (in samples, up to 40 ms) at which `out` correlates best with `in`, past the first second
// so that the stages' start-up is left out.
std::size_t best_lag(const std::vector<float>& in, const std::vector<float>& out) {
    constexpr std::size_t skip = 48000, longest = 1920;
    std::size_t best = 0;
    double best_score = -1.0;
    for (std::size_t lag = 0; lag <= longest; ++lag) {
        double dot = 0, energy = 0;
        for (std::size_t n = skip; n + lag < out.size() && n < in.size(); ++n) {
            dot += double{in[n]} * double{out[n + lag]};
            energy += double{out[n + lag]} * double{out[n + lag]};
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best_score) best_score = score, best = lag;
    }
    return best;
}

// The chain with an open microphone and these switches, its far end read from `reference`.
std::unique_ptr<voice::CaptureProcessor> open_chain(state::ProcessingSettings switches,
                                                    std::shared_ptr<voice::PlaybackReference> reference) {
    return *voice::CaptureProcessor::create(
        {std::make_shared<Guarded<state::AudioSettings>>(state::AudioSettings{.mute_input = false}),
         std::make_shared<Guarded<state::ProcessingSettings>>(switches), std::move(reference),
         std::make_shared<state::CaptureFigures>()});
}

voice::PcmFrame pcm_of(const std::array<float, frame>& f) {
    voice::PcmFrame pcm;
    std::transform(f.begin(), f.end(), pcm.begin(), [](float s) { return static_cast<std::int16_t>(s); });
    return pcm;
}

// `stage` turns one frame of samples (as floats in 16-bit scale) into its output in place.
void print_delay(const char* row, const std::vector<std::int16_t>& voice,
                 const std::function<void(std::array<float, frame>&)>& stage) {
    std::vector<float> in(voice.begin(), voice.end()), out;
    for (std::size_t i = 0; (i + 1) * frame <= voice.size(); ++i) {
        auto f = scaled_of(voice, i);
        stage(f);
        out.insert(out.end(), f.begin(), f.end());
    }
    const std::size_t lag = best_lag(in, out);
    std::printf("%-44s delays the voice by %4zu samples, %5.2f ms\n", row, lag, static_cast<double>(lag) / 48.0);
}

void print(const char* row, const Cost& cost) {
    std::printf("%-44s median %7.1f µs  p95 %7.1f µs  %5.2f %% of a core\n", row, cost.median, cost.p95,
                cost.median / 100.0);
}

// RNNoise as built for any x86-64, and vectorised for this processor where it can.
struct RnnoiseBuild {
    rnnoise_build build;
    const char* name;
    std::string row(const char* stage) const { return std::string(stage) + ", " + name; }
};

std::vector<RnnoiseBuild> rnnoise_builds() {
    std::vector<RnnoiseBuild> builds{{rnnoise_build_portable, "any x86-64"}};
    if (rnnoise_builds_fastest() == rnnoise_build_avx2_fma) builds.push_back({rnnoise_build_avx2_fma, "AVX2/FMA"});
    return builds;
}

// The better of two runs: another process on the machine makes one of them slower.
Cost best_of_two(const std::function<Cost()>& run) {
    const Cost first = run();
    const Cost second = run();
    return first.median <= second.median ? first : second;
}

}  // namespace

int main() {
    const char* frames_text = std::getenv("BENCH_FRAMES");
    const std::size_t frames = frames_text != nullptr ? std::max(100, std::atoi(frames_text)) : 3000;
    const Audio a = audio(frames);

    print("high-pass filter and voice detection", best_of_two([&] {
        auto module = *voice::EchoCanceller::create();
        return time_frames(frames, [&](std::size_t i) {
            auto f = frame_of(a.microphone, i);
            module.process(f, false);
        });
    }));
    print("  the same with echo cancellation", best_of_two([&] {
        auto module = *voice::EchoCanceller::create();
        return time_frames(frames, [&](std::size_t i) {
            module.far_end(frame_of(a.far_end, i));
            auto f = frame_of(a.microphone, i);
            module.process(f, true);
        });
    }));
    for (const RnnoiseBuild& build : rnnoise_builds()) {
        rnnoise_builds_use(build.build);
        print(build.row("noise suppression (RNNoise)").c_str(), best_of_two([&] {
            voice::NoiseSuppressor suppressor;
            return time_frames(frames, [&](std::size_t i) {
                auto f = scaled_of(a.microphone, i);
                suppressor.process(f, true);
            });
        }));
    }
    rnnoise_builds_use(rnnoise_builds_fastest());
    print("automatic gain", best_of_two([&] {
        voice::AutoGain gain;
        return time_frames(frames, [&](std::size_t i) {
            auto f = scaled_of(a.microphone, i);
            gain.process(f, i % 3 != 0, power_of(f));
        });
    }));
    print("voice rule and gate", best_of_two([&] {
        voice::SpeechDetector detector;
        voice::ActivationGate gate;
        return time_frames(frames, [&](std::size_t i) {
            const auto f = frame_of(a.microphone, i);
            const auto scaled = scaled_of(a.microphone, i);
            gate.admit(f, detector.voiced(0.9f, true, power_of(scaled)), true);
        });
    }));

    const auto chain = [&](state::ProcessingSettings switches) {
        return best_of_two([&] {
            auto reference = std::make_shared<voice::PlaybackReference>();
            auto processor = open_chain(switches, reference);
            std::vector<float> side(frame);
            return time_frames(frames, [&](std::size_t i) {
                for (std::size_t n = 0; n < frame; ++n) side[n] = static_cast<float>(a.far_end[i * frame + n] / 32768.0);
                reference->write(side, side);
                processor->process(std::span<const std::int16_t, frame>(a.microphone.data() + i * frame, frame));
            });
        });
    };
    for (const RnnoiseBuild& build : rnnoise_builds()) {
        rnnoise_builds_use(build.build);
        print(build.row("whole chain, as it starts").c_str(), chain({}));
    }
    rnnoise_builds_use(rnnoise_builds_fastest());
    print("whole chain with voice activation", chain({.voice_activation = true}));
    print("whole chain, every switch off (high-pass)", chain({false, false, false, false}));

    // Delays on speech-like sound in light noise, with a silent far end.
    const std::size_t speech_frames = std::min<std::size_t>(frames, 500);
    const auto speech =
        test::mixed(test::sung_vowels(speech_frames, -25.0), test::pink_noise(speech_frames * frame, -50.0));
    const auto through_module = [](bool cancel) {
        return [module = std::make_shared<voice::EchoCanceller>(*voice::EchoCanceller::create()),
                cancel](std::array<float, frame>& f) {
            auto pcm = pcm_of(f);
            if (cancel) module->far_end(voice::PcmFrame{});
            module->process(pcm, cancel);
            std::copy(pcm.begin(), pcm.end(), f.begin());
        };
    };
    print_delay("high-pass filter (WebRTC)", speech, through_module(false));
    print_delay("  with echo cancellation", speech, through_module(true));
    print_delay("noise suppression (RNNoise)", speech,
                [suppressor = std::make_shared<voice::NoiseSuppressor>()](std::array<float, frame>& f) {
                    suppressor->process(f, true);
                });
    std::shared_ptr<voice::CaptureProcessor> processor =
        open_chain({}, std::make_shared<voice::PlaybackReference>());
    print_delay("whole chain, as it starts", speech, [processor](std::array<float, frame>& f) {
        const auto admitted = processor->process(pcm_of(f));
        f.fill(0.0f);
        if (!admitted.frames.empty()) std::copy(admitted.frames.back().begin(), admitted.frames.back().end(), f.begin());
    });
    return 0;
}
