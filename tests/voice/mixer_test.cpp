// The mixing maths as tables (attenuation, pan, cell gate), the mixing pass with its priming
// and underruns, and the playback callback writing F32 and I16 device buffers.
#include "voice/mixer.hpp"
#include "voice/voice_receive.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>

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

TEST(CellGate, OnlyTwoKnownDifferentCellsSilence) {
    struct Case {
        std::optional<std::string> speaker;
        std::string own;
        bool silenced;
    };
    const Case cases[] = {{"B", "A", true},       {"A", "A", false},         {"unknown", "A", false},
                          {std::nullopt, "A", false}, {"B", "unknown", false}, {"a", "A", true}};
    for (const auto& c : cases) EXPECT_EQ(in_other_cell(c.speaker, c.own), c.silenced) << c.speaker.value_or("-") << c.own;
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
};

TEST_F(Mixing, ASpeakerPlaysOnceItHasPrimed) {
    add(1, 2000, 16384);
    auto out = mix_block(*mixer, 480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2000u);  // kept, not consumed
    EXPECT_EQ(mixer->priming_speakers(), 1u);

    add(1, 880, 16384);  // 2880: 60 ms
    out = mix_block(*mixer, 480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.5f));
    EXPECT_EQ(out.right, std::vector<float>(480, 0.5f));
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
    EXPECT_EQ(mixer->priming_speakers(), 0u);
}

TEST_F(Mixing, AnUnderrunPrimesAgain) {
    add(1, 3000, 1000);
    mix_block(*mixer, 2880);
    ASSERT_EQ(speaker(1).buffer.size(), 120u);
    mix_block(*mixer, 480);
    EXPECT_EQ(speaker(1).underruns, 1u);
    EXPECT_TRUE(speaker(1).priming);
    add(1, 1880, 1000);  // 2000 after the underrun: still silent, still kept
    const auto out = mix_block(*mixer, 480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2000u);
    EXPECT_EQ(speaker(1).underruns, 1u);  // priming is not an underrun
    EXPECT_EQ(mixer->total_underruns(), 1u);
}

TEST_F(Mixing, ALongCallbackRaisesThePrimingThreshold) {
    add(1, 2880, 1000);
    mix_block(*mixer, 4096);
    EXPECT_EQ(speaker(1).buffer.size(), 2880u);
    add(1, 1216, 1000);
    mix_block(*mixer, 4096);
    EXPECT_TRUE(speaker(1).buffer.empty());
}

TEST_F(Mixing, AnotherCellIsSilentButDrained) {
    own_cell->set("A");
    add(1, 2880, 16384, {std::nullopt, std::nullopt, "B"});
    add(2, 2880, 8192, {std::nullopt, std::nullopt, "unknown"});
    add(3, 100, 8192, {std::nullopt, std::nullopt, "B"});
    const auto out = mix_block(*mixer, 480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.25f));  // only speaker 2
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
    EXPECT_TRUE(speaker(3).buffer.empty());  // drained by what it had
}

TEST_F(Mixing, ASpeakerOutOfRangeIsSilentButConsumed) {
    listener->set({true, 0, 0, 0, 0});
    add(1, 2880, 16384, {transport::VoicePosition{5000, 0, 0}, std::nullopt, std::nullopt});
    const auto out = mix_block(*mixer, 480);
    EXPECT_EQ(out.right, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
}

TEST_F(Mixing, TheSumIsClamped) {
    add(1, 2880, 24576);
    add(2, 2880, 24576);
    add(3, 2880, -32768);
    add(4, 2880, -32768);
    add(5, 2880, -32768);
    const auto out = mix_block(*mixer, 480);
    EXPECT_EQ(out.left, std::vector<float>(480, -1.0f));
    mixer->speakers().with([](SpeakerTable& speakers) {
        for (const std::uint32_t id : {3u, 4u, 5u}) speakers.erase(id);
    });
    EXPECT_EQ(mix_block(*mixer, 480).right, std::vector<float>(480, 1.0f));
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
    mix_block(*mixer, 480);  // both underrun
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

TEST_F(Playback, OutputGainClampsAtFullScale) {
    settings.with([](state::AudioSettings& s) { s.gain_output = 2.0f; });
    add(1, 5760, 22938);  // 0.7
    auto playback = state();
    std::vector<float> f32(960);
    on_playback_buffer(settings, playback, std::span<float>(f32), 2);
    EXPECT_EQ(f32, std::vector<float>(960, 1.0f));
    std::vector<std::int16_t> i16(960);
    on_playback_buffer(settings, playback, std::span<std::int16_t>(i16), 2);
    EXPECT_EQ(i16, std::vector<std::int16_t>(960, 32767));
}

TEST_F(Playback, AShutGateOrMutedOutputPlaysZerosAndConsumesNothing) {
    struct Case {
        bool gate_open;
        bool mute_output;
    };
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        settings.set({.mute_input = true, .mute_output = c.mute_output, .output_gate_open = c.gate_open});
        mixer->speakers().set({});
        add(1, 2880, 16384);
        auto playback = state();
        std::vector<float> device(960, 9.0f);
        on_playback_buffer(settings, playback, std::span<float>(device), 2);
        EXPECT_EQ(device, std::vector<float>(960, 0.0f)) << c.gate_open << c.mute_output;
        EXPECT_EQ(speaker(1).buffer.size(), 2880u) << c.gate_open << c.mute_output;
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
