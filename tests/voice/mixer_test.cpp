// The mixing maths as a table (attenuation and pan), the mixing pass with its priming
// and underruns, and the playback callback writing F32 and I16 device buffers.
#include "voice/mixer.hpp"
#include "voice/voice_receive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace orvin::voice {
namespace {

constexpr float diagonal = 0.70710678f;

TEST(SpeakerGains, AttenuateByDistanceAndPanByDirection) {
    const state::ListenerPosition origin{true, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::optional<transport::VoicePosition> speaker;
        std::optional<float> range;
        state::ListenerPosition listener;
        float left;
        float right;
    };
    const Case cases[] = {
        {"no speaker position", std::nullopt, std::nullopt, origin, 1, 1},
        {"listener never reported", transport::VoicePosition{0, 1225, 0}, std::nullopt, {}, 1, 1},
        {"inside the inner range", transport::VoicePosition{0, 300, 0}, std::nullopt, origin, diagonal, diagonal},
        {"default range, halfway out", transport::VoicePosition{0, 1225, 0}, std::nullopt, origin, 0.5f * diagonal,
         0.5f * diagonal},
        {"at the default range", transport::VoicePosition{0, 2100, 0}, std::nullopt, origin, 0, 0},
        {"beyond the range", transport::VoicePosition{0, -5000, 0}, std::nullopt, origin, 0, 0},
        {"range 400, 250 away", transport::VoicePosition{0, 250, 0}, 400.0f, origin, 0.5f * diagonal, 0.5f * diagonal},
        {"to the right", transport::VoicePosition{10, 0, 0}, std::nullopt, origin, 0, 1},
        {"to the left", transport::VoicePosition{-10, 0, 0}, std::nullopt, origin, 1, 0},
        {"behind", transport::VoicePosition{0, -10, 0}, std::nullopt, origin, diagonal, diagonal},
        {"straight above", transport::VoicePosition{0, 0, 10}, std::nullopt, origin, diagonal, diagonal},
        {"turned a quarter, ahead is now left", transport::VoicePosition{0, 10, 0}, std::nullopt,
         {true, 0, 0, 0, std::numbers::pi_v<float> / 2}, 1, 0},
        {"listener elsewhere", transport::VoicePosition{110, 50, 0}, std::nullopt, {true, 100, 50, 0, 0}, 0, 1},
    };
    for (const auto& c : cases) {
        const SpeakerGains gains = speaker_gains(c.speaker, c.range, c.listener);
        EXPECT_NEAR(gains.left, c.left, 1e-5) << c.name;
        EXPECT_NEAR(gains.right, c.right, 1e-5) << c.name;
    }
}

class Mixing : public testing::Test {
protected:
    std::shared_ptr<Guarded<state::ListenerPosition>> listener = std::make_shared<Guarded<state::ListenerPosition>>();
    std::shared_ptr<Guarded<std::string>> own_cell = std::make_shared<Guarded<std::string>>(state::unknown_cell);
    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(listener, own_cell);

    void add(std::uint32_t id, std::size_t count, std::int16_t value, const SpeakerMeta& meta = {}) {
        push_speaker_audio(*mixer, id, std::vector<std::int16_t>(count, value), meta);
    }
    SpeakerState speaker(std::uint32_t id) const { return mixer->speakers().get().at(id); }
    StereoBlock mix(std::size_t frames) {
        mix_block(*mixer, frames, buffers);
        return buffers.block;
    }
    MixBuffers buffers;
};

TEST_F(Mixing, ASpeakerPlaysOnceItHasPrimed) {
    add(1, 2000, 16384);
    auto out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2000u);  // kept, not consumed
    EXPECT_EQ(mixer->priming_speakers(), 1u);

    add(1, 880, 16384);  // 2880: 60 ms
    out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.5f));
    EXPECT_EQ(out.right, std::vector<float>(480, 0.5f));
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
    EXPECT_EQ(mixer->priming_speakers(), 0u);
}

TEST_F(Mixing, AnUnderrunPrimesAgain) {
    add(1, 3000, 1000);
    mix(2880);
    ASSERT_EQ(speaker(1).buffer.size(), 120u);
    mix(480);
    EXPECT_EQ(speaker(1).underruns, 1u);
    EXPECT_TRUE(speaker(1).priming);
    add(1, 1880, 1000);  // 2000 after the underrun: still silent, still kept
    const auto out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2000u);
    EXPECT_EQ(speaker(1).underruns, 1u);  // priming is not an underrun
    EXPECT_EQ(mixer->total_underruns(), 1u);
}

// Packets and blocks of 480 samples (a 10 ms device period, or the block every resampled
// device is fed in) leave a buffer that runs out exactly empty: it must build its cushion again.
TEST_F(Mixing, ABufferThatRunsOutExactlyPrimesAgain) {
    add(1, 2880, 1000);
    for (int block = 0; block < 6; ++block) mix(480);
    ASSERT_TRUE(speaker(1).buffer.empty());
    mix(480);
    EXPECT_TRUE(speaker(1).priming);
    add(1, 480, 1000);
    EXPECT_EQ(mix(480).left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 480u);
    EXPECT_EQ(speaker(1).underruns, 0u);  // nothing was cut short
}

TEST_F(Mixing, ALongCallbackRaisesThePrimingThreshold) {
    add(1, 2880, 1000);
    mix(4096);
    EXPECT_EQ(speaker(1).buffer.size(), 2880u);
    add(1, 1216, 1000);
    mix(4096);
    EXPECT_TRUE(speaker(1).buffer.empty());
}

TEST_F(Mixing, AnotherCellIsSilentButDrained) {
    own_cell->set("A");
    add(1, 2880, 16384, {std::nullopt, std::nullopt, "B"});
    add(2, 2880, 8192, {std::nullopt, std::nullopt, "unknown"});
    add(3, 100, 8192, {std::nullopt, std::nullopt, "B"});
    const auto out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.25f));  // only speaker 2
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
    EXPECT_TRUE(speaker(3).buffer.empty());  // drained by what it had
}

TEST_F(Mixing, ASpeakerOutOfRangeIsSilentButConsumed) {
    listener->set({true, 0, 0, 0, 0});
    add(1, 2880, 16384, {transport::VoicePosition{5000, 0, 0}, std::nullopt, std::nullopt});
    const auto out = mix(480);
    EXPECT_EQ(out.right, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
}

// A speaker that keeps talking with far more buffered than it needs (a burst after a stall)
// is brought back near the priming amount while it plays.
class LatencyControl : public Mixing {
protected:
    static std::vector<std::int16_t> tone(std::size_t start, std::size_t count, double amplitude) {
        std::vector<std::int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = static_cast<std::int16_t>(amplitude * 32767.0 *
                                                   std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(start + i) / 48000.0));
        }
        return samples;
    }
    // Plays `seconds` while the speaker sends 10 ms a block, continuing its tone; the largest
    // step between output samples.
    float talk(double seconds, double amplitude) {
        float largest_step = 0.0f;
        std::optional<float> previous;
        for (int block = 0; block < static_cast<int>(seconds * 100); ++block) {
            push_speaker_audio(*mixer, 1, tone(sent, 480, amplitude), {});
            sent += 480;
            for (const float value : mix(480).left) {
                if (previous) largest_step = std::max(largest_step, std::fabs(value - *previous));
                previous = value;
            }
        }
        return largest_step;
    }
    std::size_t sent = 0;
};

TEST_F(LatencyControl, QuietPassagesAreSkippedWithinAWindow) {
    push_speaker_audio(*mixer, 1, tone(0, 24000, 0.005), {});  // 500 ms of near silence
    sent = 24000;
    talk(1.2, 0.005);
    EXPECT_LE(speaker(1).buffer.size(), priming_samples + latency_margin + 480);
}

TEST_F(LatencyControl, AContinuousToneIsPlayedSlightlyFasterWithoutAClick) {
    push_speaker_audio(*mixer, 1, tone(0, 9600, 0.5), {});  // 200 ms
    sent = 9600;
    // A 440 Hz tone at half scale moves at most 0.029 from one sample to the next.
    const float largest_step = talk(12.0, 0.5);
    EXPECT_LT(largest_step, 0.035f);
    EXPECT_LE(speaker(1).buffer.size(), priming_samples + latency_margin + 480);
    EXPECT_EQ(speaker(1).underruns, 0u);
}

TEST_F(LatencyControl, ABufferLeftAboveTheMarginIsBroughtBackToThePrimingAmount) {
    // As a gate cycle or clock drift can leave it: three margins above the priming amount.
    const std::size_t start = priming_samples + 3 * latency_margin;
    push_speaker_audio(*mixer, 1, tone(0, start, 0.5), {});
    sent = start;
    talk(4.0, 0.5);
    // Each block is measured with the new packet in and played after: a speaker held at the
    // priming amount has one block less left, one only brought below the margin up to a margin more.
    EXPECT_LE(speaker(1).buffer.size(), priming_samples - 480 + latency_margin / 2);
    EXPECT_EQ(speaker(1).underruns, 0u);
}

TEST_F(LatencyControl, ASpeakerNearItsTargetPlaysUntouched) {
    // With each block's packet in, the speaker holds the priming amount plus the whole margin.
    const std::size_t start = priming_samples - 480 + latency_margin;
    push_speaker_audio(*mixer, 1, tone(0, start, 0.5), {});
    sent = start;
    talk(2.0, 0.5);
    EXPECT_EQ(speaker(1).buffer.size(), start);
}

// Packets that come in bunches (40 ms every 40 ms) swing the buffer by 30 ms from block to
// block: below that swing it needs only a cushion, not the whole priming amount again.
TEST_F(LatencyControl, BunchedArrivalsKeepOnlyACushionBelowTheSwing) {
    push_speaker_audio(*mixer, 1, tone(0, priming_samples, 0.5), {});
    sent = priming_samples;
    std::size_t lowest = speaker_buffer_limit;
    for (int block = 0; block < 800; ++block) {
        if (block % 4 == 0) {
            push_speaker_audio(*mixer, 1, tone(sent, 4 * 480, 0.5), {});
            sent += 4 * 480;
        }
        if (block >= 700) lowest = std::min(lowest, speaker(1).buffer.size());
        mix(480);
    }
    EXPECT_LE(lowest, 480 + jitter_cushion + latency_margin);
    EXPECT_GE(lowest, 480 + jitter_cushion - 480 / trim_speedup_divisor);
    EXPECT_EQ(speaker(1).underruns, 0u);
}

TEST_F(Mixing, StatusSumsWrapAndCountersSaturate) {
    add(1, 10, 0);
    add(2, 10, 0);
    mixer->speakers().with([](SpeakerTable& speakers) {
        speakers.at(1).underruns = std::numeric_limits<std::uint32_t>::max();
        speakers.at(1).priming = false;
        speakers.at(2).underruns = 2;
        speakers.at(2).priming = false;
    });
    EXPECT_EQ(mixer->total_underruns(), 1u);
    mix(480);  // both underrun
    EXPECT_EQ(speaker(1).underruns, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(speaker(2).underruns, 3u);
    EXPECT_EQ(mixer->priming_speakers(), 2u);
}

class Playback : public Mixing {
protected:
    Guarded<state::AudioSettings> settings{state::AudioSettings{.mute_input = true, .output_gate_open = true}};

    PlaybackState state(std::uint32_t rate = 48000) {
        auto created = PlaybackState::create(mixer, rate);
        EXPECT_TRUE(created);
        return std::move(*created);
    }
};

TEST_F(Playback, StereoAndWiderDevicesGetLeftAndRightThenSilence) {
    listener->set({true, 0, 0, 0, 0});
    add(1, 2880, 16384, {transport::VoicePosition{10, 0, 0}, std::nullopt, std::nullopt});
    auto playback = state();
    std::vector<float> device(480 * 4, 9.0f);
    on_playback_buffer(settings, playback, std::span<float>(device), 4);
    for (std::size_t frame = 0; frame < 480; ++frame) {
        EXPECT_NEAR(device[frame * 4], 0.0f, 1e-6);
        EXPECT_NEAR(device[frame * 4 + 1], 0.5f, 1e-6);
        EXPECT_EQ(device[frame * 4 + 2], 0.0f);
        EXPECT_EQ(device[frame * 4 + 3], 0.0f);
    }
}

TEST_F(Playback, AMonoDeviceAveragesTheSides) {
    listener->set({true, 0, 0, 0, 0});
    add(1, 2880, 16384, {transport::VoicePosition{10, 0, 0}, std::nullopt, std::nullopt});
    auto playback = state();
    std::vector<std::int16_t> device(480);
    on_playback_buffer(settings, playback, std::span<std::int16_t>(device), 1);
    EXPECT_EQ(device, std::vector<std::int16_t>(480, 8191));  // 0.25 × 32767, truncated
}

TEST_F(Playback, OutputGainIsLimitedAtFullScale) {
    settings.with([](state::AudioSettings& s) { s.gain_output = 2.0f; });
    add(1, 5760, 22938);  // 0.7
    auto playback = state();
    std::vector<float> f32(960);
    on_playback_buffer(settings, playback, std::span<float>(f32), 2);
    for (const float value : f32) ASSERT_NEAR(value, 1.0f, 1e-6);
    std::vector<std::int16_t> i16(960);
    on_playback_buffer(settings, playback, std::span<std::int16_t>(i16), 2);
    for (const auto value : i16) ASSERT_GE(value, 32766);
}

// Two loud speakers close by sum beyond full scale; a lower output gain brings them back
// undistorted, since the limit comes after the gain.
TEST_F(Playback, TheGainComesBeforeTheLimit) {
    settings.with([](state::AudioSettings& s) { s.gain_output = 0.5f; });
    add(1, 2880, 22938);
    add(2, 2880, 22938);
    auto playback = state();
    std::vector<float> device(960);
    on_playback_buffer(settings, playback, std::span<float>(device), 2);
    for (const float value : device) ASSERT_NEAR(value, 0.7f, 1e-4);
}

TEST(PeakLimiter, PassesWhatStaysBelowFullScaleAndHoldsPeaksAtIt) {
    PeakLimiter limiter(48000);
    for (int i = 0; i < 1000; ++i) {
        float left = 0.99f * std::sin(0.05f * static_cast<float>(i));
        float right = -left;
        const float original = left;
        limiter.process(left, right);
        ASSERT_EQ(left, original);
    }
    float left = 3.0f;
    float right = 0.5f;
    limiter.process(left, right);
    EXPECT_FLOAT_EQ(left, 1.0f);
    EXPECT_FLOAT_EQ(right, 0.5f / 3.0f);  // both sides by the same gain: the image stays
    // It recovers to exactly unity within a fraction of a second.
    for (int i = 0; i < 48000 / 2; ++i) {
        float l = 0.1f;
        float r = 0.1f;
        limiter.process(l, r);
    }
    EXPECT_EQ(limiter.gain(), 1.0f);
}

// While nothing is played the speakers keep only the newest priming amount: opening the gate
// again plays current audio, not what piled up while it was shut.
TEST_F(Playback, AShutGateOrMutedOutputPlaysZerosAndKeepsOnlyThePrimingAmount) {
    struct Case {
        bool gate_open;
        bool mute_output;
    };
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        settings.set({.mute_input = true, .mute_output = c.mute_output, .output_gate_open = c.gate_open});
        mixer->speakers().set({});
        add(1, 2000, 16384);
        auto playback = state();
        std::vector<float> device(960, 9.0f);
        on_playback_buffer(settings, playback, std::span<float>(device), 2);
        EXPECT_EQ(device, std::vector<float>(960, 0.0f)) << c.gate_open << c.mute_output;
        EXPECT_EQ(speaker(1).buffer.size(), 2000u) << "less than the priming amount is kept whole";
        add(1, 40000, 8192);
        on_playback_buffer(settings, playback, std::span<float>(device), 2);
        EXPECT_EQ(speaker(1).buffer.size(), priming_samples) << c.gate_open << c.mute_output;
    }
}

// What piled up while a resting stream woke is not played late: the first block after the rest
// keeps only the newest priming amount, and later blocks play on from there.
TEST_F(Playback, TheFirstBlockAfterARestKeepsOnlyThePrimingAmount) {
    auto playback = state();
    std::vector<float> device(960);
    add(1, 12000, 16384);
    mixer->activity().mark_resumed();
    on_playback_buffer(settings, playback, std::span<float>(device), 2);
    EXPECT_EQ(speaker(1).buffer.size(), priming_samples - 480);
    add(1, 4800, 16384);
    on_playback_buffer(settings, playback, std::span<float>(device), 2);
    EXPECT_EQ(speaker(1).buffer.size(), priming_samples - 480 + 4800 - 480);
}

// A device that asks for more than one mixing pass renders gets the mix in slices, all of it.
TEST_F(Playback, ABlockLongerThanOnePassIsPlayedThroughout) {
    const std::size_t frames = 2 * longest_render_block + 100;
    for (const std::uint32_t rate : {48000u, 44100u}) {
        add(1, 2 * frames, 16384);
        auto playback = state(rate);
        std::vector<float> device(frames * 2);
        on_playback_buffer(settings, playback, std::span<float>(device), 2);
        // The resampler's first outputs rise from its silent history.
        const std::size_t settled = rate == 48000 ? 0 : 512;
        for (std::size_t i = settled; i < device.size(); ++i) {
            ASSERT_NEAR(device[i], 0.5f, 0.01f) << rate << " Hz, sample " << i;
        }
    }
}

TEST_F(Playback, AnotherDeviceRateGetsExactlyTheFramesItAsks) {
    add(1, 48000, 8192);
    auto playback = state(44100);
    for (int call = 0; call < 20; ++call) {
        const auto out = playback.render_block(441);
        ASSERT_EQ(out.left.size(), 441u);
        ASSERT_EQ(out.right.size(), 441u);
    }
    // 200 ms at 44.1 kHz took about 200 ms of the speaker's 48 kHz audio.
    EXPECT_NEAR(static_cast<double>(48000 - speaker(1).buffer.size()), 9600.0, 960.0);
}

TEST(PlaybackRates, AnUnusableRateFailsWithTheResamplerError) {
    auto mixer = std::make_shared<Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(),
                                         std::make_shared<Guarded<std::string>>());
    const auto created = PlaybackState::create(mixer, 0);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message().rfind("DownResampler: ", 0), 0u);
}

}  // namespace
}  // namespace orvin::voice
