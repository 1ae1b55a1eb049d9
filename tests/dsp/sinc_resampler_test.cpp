/*
 * Checks a streaming sample rate converter by what comes out of it: tones, noise and speech-like
 * signals go in as fixed blocks of interleaved floats, and the output is compared with a computed
 * sine, with another run or with a level limit. A resampler carries its filter history and its
 * position from one process call to the next, so a fresh one is made for each case. The first
 * output frames come from a filter that is still filling, and the tone checks skip them before
 * they measure. The remaining tests cover the output count, refused arguments, extreme ratios and
 * the agreement of the two vector loops.
 */
#include "dsp/sinc_resampler.hpp"
#include "support/tone_analysis.hpp"
#include "support/voice_like.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace orvin::voice {
namespace {

// The output trails the input by half the filter: 64 input frames.
constexpr double delay_frames = 64.0;

// For parameters the resampler has to accept; the refusals are tested on create itself.
SincResampler make(double ratio, std::size_t block, std::size_t channels) {
    return SincResampler::create(ratio, block, channels).value();
}

// Frequency from the first and last upward zero crossings, each placed by linear interpolation.
double zero_crossing_frequency(std::span<const float> samples, double rate) {
    // A crossing is placed after sample 0 at the earliest, so a negative value can mean that none
    // was found yet.
    double first = -1.0;
    double last = -1.0;
    // Starts at -1 because the first crossing only opens the span: 11 crossings enclose 10 cycles.
    int cycles = -1;
    for (std::size_t n = 1; n < samples.size(); ++n) {
        if (samples[n - 1] < 0.0F && samples[n] >= 0.0F) {
            // Samples of -0.25 and 0.75 put the crossing at n - 1 + 0.25. The earlier sample is
            // below zero and the later one is not, so the divisor is never zero.
            last = static_cast<double>(n - 1) + samples[n - 1] / (samples[n - 1] - samples[n]);
            if (first < 0.0) first = last;
            ++cycles;
        }
    }
    // Fewer than two crossings enclose no whole cycle; the result is then 0, which no tone check
    // accepts.
    return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

struct ToneCase {
    double in_rate;
    double out_rate;
    std::size_t block;
    std::size_t channels;
    // Counted from 0, and below channels.
    std::size_t tone_channel;
};

class ToneThrough : public ::testing::TestWithParam<ToneCase> {};

// A 1 kHz tone on one channel comes out, once the filter is full, as the same tone delayed by
// half the filter, at the same frequency and unit level; the other channels stay silent.
TEST_P(ToneThrough, ComesOutAsTheSameToneDelayedByHalfTheFilter) {
    const ToneCase c = GetParam();
    const double ratio = c.out_rate / c.in_rate;
    constexpr double tone = 1000.0;
    SincResampler resampler = make(ratio, c.block, c.channels);
    // Cut down to whole blocks, since process takes nothing else: one second at 44100 Hz in blocks
    // of 1024 is 43 blocks, or 44032 frames.
    const std::size_t frames = static_cast<std::size_t>(c.in_rate) / c.block * c.block;
    const std::vector<float> output =
        test::resample_all(resampler, test::sine(c.in_rate, tone, frames, c.channels, c.tone_channel));
    ASSERT_FALSE(output.empty());
    // Has to come before the search for the worst error: std::max(worst, NaN) keeps worst, so a
    // NaN in the output would go unnoticed there.
    ASSERT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v); }));

    // The filter is full after twice the delay, 128 input frames, counted here in output frames:
    // from 44100 to 48000 Hz that is 139.3, rounded up to 140.
    const auto full_from = static_cast<std::size_t>(std::ceil(2.0 * delay_frames * ratio));
    const std::vector<float> heard = test::channel_of(output, c.channels, c.tone_channel);
    const std::span<const float> settled = std::span(heard).subspan(full_from);
    EXPECT_NEAR(zero_crossing_frequency(settled, c.out_rate), tone, 0.01);
    EXPECT_NEAR(test::amplitude_at(settled, c.out_rate, tone), 1.0, 1e-5);

    // Frequency and level would stay right with a wrong delay, so each sample is also compared
    // with the sine expected at its own time.
    double worst = 0.0;
    for (std::size_t n = full_from; n < heard.size(); ++n) {
        // Output frame n shows the input as it was 64 input frames earlier. From 44100 to 48000
        // Hz, frame 140 lies at 2.917 ms and the delay is 1.451 ms, so it must hold the sine at
        // 1.465 ms.
        const double seconds = static_cast<double>(n) / c.out_rate - delay_frames / c.in_rate;
        worst = std::max(worst, std::abs(heard[n] - std::sin(2.0 * std::numbers::pi * tone * seconds)));
    }
    EXPECT_LT(worst, 1e-5);

    for (std::size_t ch = 0; ch < c.channels; ++ch) {
        if (ch == c.tone_channel) continue;
        const std::vector<float> other = test::channel_of(output, c.channels, ch);
        // Exactly zero, with no tolerance: a filter over nothing but zeros sums to zero, so any
        // other value has leaked in from the tone's channel.
        EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](float v) { return v == 0.0F; })) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, ToneThrough,
                         ::testing::Values(ToneCase{44100, 48000, 1024, 1, 0}, ToneCase{48000, 44100, 480, 2, 0},
                                           ToneCase{44100, 48000, 1024, 2, 1}, ToneCase{48000, 48000, 480, 1, 0},
                                           ToneCase{16000, 48000, 1024, 1, 0}),
                         [](const ::testing::TestParamInfo<ToneCase>& tone_case) {
                             // Gives names such as 44100To48000Channel1Of2. GoogleTest needs them
                             // unique and free of dots, hence the casts to int; the block size is
                             // left out, so two cases that differ only in it would clash.
                             const ToneCase& c = tone_case.param;
                             return std::to_string(static_cast<int>(c.in_rate)) + "To" +
                                    std::to_string(static_cast<int>(c.out_rate)) + "Channel" +
                                    std::to_string(c.tone_channel) + "Of" + std::to_string(c.channels);
                         });

// Each call gives the whole number of frames just below or above block × ratio, and a long run
// gives input × ratio.
TEST(SincResampler, OutputCountFollowsTheRatio) {
    struct Case {
        double ratio;
        std::size_t block;
    };
    for (const Case c : {Case{48000.0 / 44100.0, 1024}, Case{44100.0 / 48000.0, 480}, Case{1.0, 480},
                         Case{3.0, 1024}, Case{1.0 / 3.0, 7}}) {
        SincResampler resampler = make(c.ratio, c.block, 1);
        const std::vector<float> input(c.block, 0.25F);
        // Rarely a whole number: 7 frames at a ratio of 1/3 make 2.33, so a call gives 2 or 3.
        const double per_call = static_cast<double>(c.block) * c.ratio;
        constexpr std::size_t calls = 2000;
        std::vector<float> output;
        for (std::size_t i = 0; i < calls; ++i) {
            // process appends to the output, so one call's share is the growth in size.
            const std::size_t before = output.size();
            ASSERT_TRUE(resampler.process(input, output));
            const auto produced = static_cast<double>(output.size() - before);
            ASSERT_GE(produced, std::floor(per_call)) << "ratio " << c.ratio << " call " << i;
            ASSERT_LE(produced, std::ceil(per_call)) << "ratio " << c.ratio << " call " << i;
        }
        // Catches a fraction lost on each call, which the limits above allow: at 2 frames a call
        // the last case would end at 4000 instead of 4666.67.
        EXPECT_NEAR(static_cast<double>(output.size()), per_call * calls, 1.0) << "ratio " << c.ratio;
    }
}

// Block boundaries leave no seam: the same signal cut into other blocks gives the same output.
TEST(SincResampler, BlockSizeDoesNotChangeTheOutput) {
    const double ratio = 48000.0 / 44100.0;
    // The fixed seed repeats the same noise on every run. Noise fills the whole band, so a slip at
    // any block boundary shows.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
    std::vector<float> input(44100);
    for (float& v : input) v = noise(random);

    SincResampler reference = make(ratio, 1024, 1);
    const std::vector<float> expected = test::resample_all(reference, input);
    for (const std::size_t block : {std::size_t{1}, std::size_t{441}, std::size_t{4410}}) {
        SincResampler resampler = make(ratio, block, 1);
        const std::vector<float> output = test::resample_all(resampler, input);
        // 1024 does not divide 44100 as the other block sizes do, so the runs may differ in length
        // at the end; only the shared part is compared, and the check below keeps that from being
        // trivially short.
        const std::size_t common = std::min(output.size(), expected.size());
        ASSERT_GT(common, 40000U);
        double worst = 0.0;
        for (std::size_t n = 0; n < common; ++n) worst = std::max(worst, std::abs(double{output[n]} - expected[n]));
        EXPECT_LT(worst, 1e-5) << "block " << block;
    }
}

// A tone the output rate cannot carry is filtered out instead of folding back as an alias;
// well past the transition band next to nothing is left.
TEST(SincResampler, ToneAboveTheNewNyquistIsSuppressed) {
    struct Case {
        double in_rate;
        double out_rate;
        double tone;
        double max_level_db;
    };
    // Folded back, 23000 Hz would appear at 21100 Hz and 23600 Hz at 20500 Hz in 44100 Hz output,
    // and 9500 Hz at 6500 Hz in 16000 Hz output. The limit is looser for the tones closer to the
    // new Nyquist frequency in proportion to it.
    for (const Case c :
         {Case{48000, 44100, 23000, -80}, Case{48000, 44100, 23600, -125}, Case{48000, 16000, 9500, -70}}) {
        SincResampler resampler = make(c.out_rate / c.in_rate, 480, 1);
        const std::vector<float> output = test::resample_all(resampler, test::sine(c.in_rate, c.tone, 48000));
        const auto full_from = static_cast<std::size_t>(std::ceil(2.0 * delay_frames * resampler.ratio()));
        double energy = 0.0;
        for (std::size_t n = full_from; n < output.size(); ++n) energy += double{output[n]} * output[n];
        // The square root of twice the mean square is the peak of a sine with that energy,
        // whatever its frequency, so an alias counts wherever it lands. Against the unit input,
        // -80 dB is a peak of 0.0001.
        const double peak_equivalent = std::sqrt(2.0 * energy / static_cast<double>(output.size() - full_from));
        EXPECT_LT(20.0 * std::log10(peak_equivalent), c.max_level_db) << c.tone << " Hz to " << c.out_rate;
    }
}

TEST(SincResampler, CreateRefusesBadParameters) {
    struct Case {
        double ratio;
        std::size_t block;
        std::size_t channels;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a check for ratio <= 0 alone would let it in. The
    // ratio of 1000 is finite and positive but too large, while 256 has to work in the noise test
    // below.
    for (const Case c : {Case{0.0, 480, 1}, Case{-1.0, 480, 1}, Case{nan, 480, 1}, Case{infinity, 480, 1},
                         Case{1000.0, 480, 1}, Case{1.0, 0, 1}, Case{1.0, 480, 0}}) {
        EXPECT_FALSE(SincResampler::create(c.ratio, c.block, c.channels))
            << c.ratio << " " << c.block << " " << c.channels;
    }
    const SincResampler resampler = make(0.91875, 480, 2);
    EXPECT_EQ(resampler.ratio(), 0.91875);
    EXPECT_EQ(resampler.input_block(), 480U);
    EXPECT_EQ(resampler.channels(), 2U);
}

TEST(SincResampler, ProcessRefusesAnythingButOneBlockAndAppendsNothing) {
    SincResampler resampler = make(44100.0 / 48000.0, 480, 2);
    std::vector<float> output(3, 9.0F);
    // A block is 480 frames of two channels, so 960 samples. 480 is the mistake of passing the
    // frame count, and 959 and 961 miss by one.
    for (const std::size_t size : {std::size_t{0}, std::size_t{480}, std::size_t{959}, std::size_t{961}}) {
        const std::vector<float> input(size, 0.5F);
        EXPECT_FALSE(resampler.process(input, output)) << size;
        // The three values put in beforehand show both an append and a clear.
        EXPECT_EQ(output, std::vector<float>(3, 9.0F)) << size;
    }
    // The same resampler still takes a proper block after the refusals, and its output goes behind
    // the values already there.
    EXPECT_TRUE(resampler.process(std::vector<float>(960, 0.5F), output));
    EXPECT_GT(output.size(), 3U);
}

// Full-scale noise at the extreme ratios stays finite and bounded.
TEST(SincResampler, NoiseAtExtremeRatiosStaysFinite) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
    // One block of 256 frames with three channels, fed again on each call.
    std::vector<float> input(3 * 256);
    for (float& v : input) v = noise(random);
    for (const double ratio : {1.0 / 256.0, 0.5, 1.0, 2.0, 256.0}) {
        SincResampler resampler = make(ratio, 256, 3);
        std::vector<float> output;
        // At a ratio of 1/256 a call gives a single frame, so eight calls are needed for even
        // eight frames.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(resampler.process(input, output));
        ASSERT_FALSE(output.empty());
        // Filtering can push noise beyond the input's range of -1 to 1, so the bound leaves room
        // above 1 and catches only a runaway sum.
        const auto sane = [](float v) { return std::isfinite(v) && std::abs(v) < 4.0F; };
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), sane)) << "ratio " << ratio;
    }
}

// The loop built for AVX2 and FMA sums in another order than the one for any x86-64: on speech,
// in the microphone's and the speakers' conversions, the two differ only by float rounding.
TEST(SincResampler, BothBuildsOfTheLoopResampleSpeechAlike) {
    // Without these instructions the second loop cannot run on the processor at all.
    if (SincResampler::fastest_vectors() != SincResampler::Vectors::avx2_fma) {
        GTEST_SKIP() << "this processor has no AVX2 with FMA";
    }
    struct Case {
        double ratio;
        std::size_t block;
        std::size_t channels;
    };
    for (const Case c : {Case{48000.0 / 44100.0, 1024, 1}, Case{44100.0 / 48000.0, 480, 2}}) {
        const std::size_t blocks = 200;
        const auto speech = test::voice_like(blocks * c.block * c.channels);
        const auto resampled = [&](SincResampler::Vectors vectors) {
            auto resampler = SincResampler::create(c.ratio, c.block, c.channels, vectors).value();
            std::vector<float> out;
            std::vector<float> block(c.block * c.channels);
            for (std::size_t b = 0; b < blocks; ++b) {
                // Scales 16-bit sample values to floats from -1 to just below 1.
                for (std::size_t i = 0; i < block.size(); ++i) block[i] = speech[b * block.size() + i] / 32768.0F;
                // EXPECT rather than ASSERT, because ASSERT returns without a value and this
                // lambda returns the output.
                EXPECT_TRUE(resampler.process(block, out));
            }
            return out;
        };
        const auto portable = resampled(SincResampler::Vectors::portable);
        const auto vectorised = resampled(SincResampler::Vectors::avx2_fma);
        ASSERT_EQ(portable.size(), vectorised.size());
        double signal = 0.0;
        double difference = 0.0;
        for (std::size_t i = 0; i < portable.size(); ++i) {
            signal += double{portable[i]} * portable[i];
            difference += (double{portable[i]} - vectorised[i]) * (double{portable[i]} - vectorised[i]);
        }
        ASSERT_GT(signal, 0.0);
        // Both sums are energies, hence the factor 10: -60 dB means the difference holds less than
        // a millionth of the signal's energy. The floor of 1e-30 keeps the logarithm finite when
        // the outputs are equal.
        EXPECT_LT(10.0 * std::log10(std::max(difference, 1e-30) / signal), -60.0) << "ratio " << c.ratio;
        // Two different summing orders should round differently somewhere in some 200,000 samples;
        // no difference at all would mean the same loop ran both times and the comparison showed
        // nothing.
        EXPECT_GT(difference, 0.0) << "one build twice, ratio " << c.ratio;
    }
}

}  // namespace
}  // namespace orvin::voice
