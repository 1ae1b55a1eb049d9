// RNNoise as built for any x86-64 and as built for AVX2 with FMA: on noisy speech, both
// denoise alike within float rounding, and the processor runs the fastest build it can.
#include "capture/rnnoise_builds.h"

#include "capture/noise_suppressor.hpp"
#include "support/test_signals.hpp"
#include "support/voice_like.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvin::voice {
namespace {

struct Denoised {
    std::vector<float> samples;
    std::vector<float> probabilities;
};

// Fresh suppressors with `build` in use, on the same speech; the fastest build is put back after.
Denoised denoised_by(rnnoise_build build, const std::vector<std::int16_t>& speech) {
    rnnoise_builds_use(build);
    NoiseSuppressor suppressor;
    Denoised out;
    for (std::size_t at = 0; at + frame_samples <= speech.size(); at += frame_samples) {
        std::array<float, frame_samples> frame;
        std::copy_n(speech.begin() + static_cast<std::ptrdiff_t>(at), frame_samples, frame.begin());
        out.probabilities.push_back(suppressor.process(frame, true));
        out.samples.insert(out.samples.end(), frame.begin(), frame.end());
    }
    rnnoise_builds_use(rnnoise_builds_fastest());
    return out;
}

double energy(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples) sum += double{s} * double{s};
    return sum;
}

TEST(RnnoiseBuilds, BothBuildsDenoiseNoisySpeechAlikeWithinRounding) {
    if (rnnoise_builds_fastest() != rnnoise_build_avx2_fma) GTEST_SKIP() << "this processor has no AVX2 with FMA";
    constexpr std::size_t seconds = 8;
    const auto speech =
        orvin::test::mixed(test::voice_like(seconds * engine_rate), orvin::test::pink_noise(seconds * engine_rate, -35.0));
    const Denoised portable = denoised_by(rnnoise_build_portable, speech);
    const Denoised vectorised = denoised_by(rnnoise_build_avx2_fma, speech);

    std::vector<float> difference(portable.samples.size());
    std::transform(portable.samples.begin(), portable.samples.end(), vectorised.samples.begin(), difference.begin(),
                   std::minus<>());
    const double signal = energy(portable.samples);
    ASSERT_GT(signal, 0.0);
    EXPECT_LT(10.0 * std::log10(std::max(energy(difference), 1e-30) / signal), -60.0);
    // Not one build twice: their sums round apart.
    EXPECT_GT(energy(difference), 0.0);
    for (std::size_t i = 0; i < portable.probabilities.size(); ++i) {
        EXPECT_NEAR(portable.probabilities[i], vectorised.probabilities[i], 1e-3) << "frame " << i;
    }
}

TEST(RnnoiseBuilds, TheProcessorRunsTheFastestBuildItCanUntilAnotherIsChosen) {
    EXPECT_EQ(rnnoise_builds_in_use(), rnnoise_builds_fastest());
    rnnoise_builds_use(rnnoise_build_portable);
    EXPECT_EQ(rnnoise_builds_in_use(), rnnoise_build_portable);
    rnnoise_builds_use(rnnoise_builds_fastest());
    EXPECT_EQ(rnnoise_builds_in_use(), rnnoise_builds_fastest());
}

}  // namespace
}  // namespace orvin::voice
