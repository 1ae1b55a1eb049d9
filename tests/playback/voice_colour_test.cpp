// The colours a speaker's voice takes on its way to the mix: muffled and quieter behind what the
// game says stands in between, and band-limited over the party radio.
#include "playback/occlusion_filter.hpp"
#include "playback/radio_colour.hpp"
#include "support/tone_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

constexpr double rate = 48000.0;

// Runs `samples` through in 10 ms blocks, as the mix does.
template <class Stage, class... Args>
std::vector<float> in_blocks(Stage& stage, std::vector<float> samples, Args... args) {
    for (std::size_t at = 0; at < samples.size(); at += 480) {
        stage.process(std::span(samples).subspan(at, std::min<std::size_t>(480, samples.size() - at)), args...);
    }
    return samples;
}

// A tone's level through the stage once settled (the first half second left out), relative to
// its own; at -20 dBFS unless said otherwise.
template <class Stage, class... Args>
double level_db(double frequency, Args... args) {
    constexpr float amplitude = 0.1f;
    Stage stage;
    auto tone = test::sine(rate, frequency, 48000);
    for (float& sample : tone) sample *= amplitude;
    const auto out = in_blocks(stage, std::move(tone), args...);
    return 20.0 * std::log10(test::amplitude_at(std::span(out).subspan(24000), rate, frequency) / amplitude);
}

TEST(OcclusionFilter, InPlainSightTheVoicePassesUntouched) {
    const auto tone = test::sine(rate, 3000.0, 4800);
    OcclusionFilter open;
    EXPECT_EQ(in_blocks(open, tone, 0.0f), tone);
}

TEST(OcclusionFilter, FullyBlockedItIsQuieterAndLosesItsHighs) {
    const double low = level_db<OcclusionFilter>(300.0, 1.0f);
    const double high = level_db<OcclusionFilter>(4000.0, 1.0f);
    EXPECT_NEAR(low, 20.0 * std::log10(0.3), 1.0) << "70 % quieter where the low-pass leaves it";
    EXPECT_LT(high, low - 25.0) << "most of what lies above 1 kHz is gone";
    const double half = level_db<OcclusionFilter>(300.0, 0.5f);
    EXPECT_NEAR(half, 20.0 * std::log10(0.65), 0.5);
}

TEST(OcclusionFilter, AChangeIsReachedWithinAbout100MsWithoutAStep) {
    OcclusionFilter filter;
    const std::vector<float> steady(48000 / 5, 0.5f);  // 200 ms of a constant level
    const auto out = in_blocks(filter, steady, 1.0f);
    float largest_step = 0.0f;
    for (std::size_t i = 1; i < out.size(); ++i) largest_step = std::max(largest_step, std::abs(out[i] - out[i - 1]));
    EXPECT_LT(largest_step, 0.01f) << "a wall that appears never clicks";
    EXPECT_NEAR(out[4800], 0.5f * 0.3f, 0.5f * 0.7f * 0.06f) << "95 % of the way after 100 ms";
    EXPECT_NEAR(out.back(), 0.5f * 0.3f, 0.002f);
    EXPECT_NEAR(filter.occlusion(), 1.0f, 0.01f);
}

TEST(RadioColour, KeepsTheTelephoneBandAndRoundsTheLoudestPeaks) {
    const double voice_band = level_db<RadioColour>(1000.0);
    EXPECT_NEAR(voice_band, 0.0, 3.0);
    EXPECT_LT(level_db<RadioColour>(150.0), voice_band - 20.0);
    EXPECT_LT(level_db<RadioColour>(6000.0), voice_band - 15.0);
    EXPECT_LT(level_db<RadioColour>(9000.0), voice_band - 30.0);
    RadioColour radio;
    const auto loud = in_blocks(radio, test::sine(rate, 1000.0, 4800));  // at full scale
    const float peak = *std::max_element(loud.begin(), loud.end());
    EXPECT_LT(peak, 0.7f);
    EXPECT_GT(peak, 0.5f);
}

}  // namespace
}  // namespace orvin::voice
