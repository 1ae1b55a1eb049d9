// The mixing maths as a table (attenuation and pan, then the whole chain of the listener's
// side), the mixing pass with its waits, underruns and each player's choices, and the playback
// callback writing F32 and I16 device buffers.
#include "playback/mixer.hpp"
#include "dsp/samples.hpp"
#include "playback/voice_receive.hpp"
#include "playback/device_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace orvin::voice {
namespace {

constexpr float diagonal = 0.70710678f;

TEST(SpeakerGains, AttenuateByDistanceAndPanByDirection) {
    // The fields are whether a position was reported, then x, y, z and yaw. At yaw 0 the listener
    // looks along +y with +x on the right; the quarter-turn case shows that a positive yaw turns
    // towards the right, since a speaker at +y ends up on the left.
    const state::ListenerPosition origin{true, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::optional<transport::VoicePosition> speaker;
        std::optional<float> range;
        state::ListenerPosition listener;
        float left;
        float right;
    };
    // Without a position on either side there is nothing to pan, so both gains are 1 and not the
    // diagonal. The distance cases fit a straight fall: half at 1225 and zero at 2100 put full
    // level at 350, which agrees with 300 being unattenuated. With a range of 400, half at 250
    // puts full level at 100. Height alone gives no left or right, so a speaker straight above is
    // centred.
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
        // The gains are distance times pan: at 1225 ahead, 0.5 × 0.7071 = 0.3536 on each side. The
        // comparison needs a tolerance because the sine and cosine of a float angle do not land
        // exactly on 0 and 1.
        const SpeakerGains gains = speaker_gains(c.speaker, c.range, c.listener);
        EXPECT_NEAR(gains.left, c.left, 1e-5) << c.name;
        EXPECT_NEAR(gains.right, c.right, 1e-5) << c.name;
    }
}

TEST(SpeakerMixChain, EveryFactorOfTheListenersSideInOneFunction) {
    const state::ListenerPosition origin{true, 0, 0, 0, 0};
    // At 300 the distance leaves the level alone, so the expected gains below show just the pan
    // and the listener's own choices.
    const std::optional<transport::VoicePosition> ahead = transport::VoicePosition{0, 300, 0};
    const std::optional<transport::VoicePosition> far_away = transport::VoicePosition{10000, 0, 0};
    const std::optional<std::string> here = "Inn", elsewhere = "Crypt";
    // Position and cell are references to the optionals declared above, so those must stay in
    // scope for as long as the table is used.
    struct Case {
        const char* name;
        VoiceStream stream;
        const std::optional<transport::VoicePosition>& position;
        const std::optional<std::string>& cell;
        state::PlayerMix chosen;
        SpeakerMix expected;
    };
    // Positional voice takes distance, pan, volume, occlusion and cell. Party voice keeps only
    // volume and mute: the member in the Crypt, 10000 away with occlusion 1, still comes out at
    // 0.5 × 0.7071 on both sides with occlusion 0. Volume may exceed 1 and is not clamped here, so
    // 2.0 gives 1.414 a side. A speaker who is not heard has zero gains and zero occlusion as
    // well, not merely a cleared flag.
    const Case cases[] = {
        {"as chosen by nobody", VoiceStream::positional, ahead, here, {}, {true, {diagonal, diagonal}, 0.0f, false}},
        {"at half volume", VoiceStream::positional, ahead, here, {.volume = 0.5f},
         {true, {0.5f * diagonal, 0.5f * diagonal}, 0.0f, false}},
        {"behind a wall", VoiceStream::positional, ahead, here, {.volume = 2.0f, .occlusion = 0.6f},
         {true, {2.0f * diagonal, 2.0f * diagonal}, 0.6f, false}},
        {"muted", VoiceStream::positional, ahead, here, {.muted = true}, {false, {0, 0}, 0.0f, false}},
        {"in another cell", VoiceStream::positional, ahead, elsewhere, {}, {false, {0, 0}, 0.0f, false}},
        {"a member on the radio, far off and in another cell", VoiceStream::party, far_away, elsewhere,
         {.volume = 0.5f, .occlusion = 1.0f, .party_member = true}, {true, {0.5f * diagonal, 0.5f * diagonal}, 0.0f, true}},
        {"a whisper from outside the party", VoiceStream::party, ahead, here, {}, {false, {0, 0}, 0.0f, false}},
        {"a muted member", VoiceStream::party, ahead, here, {.muted = true, .party_member = true},
         {false, {0, 0}, 0.0f, false}},
    };
    for (const Case& c : cases) {
        // The listener stands at the origin in the Inn in every case, so a speaker's cell matters
        // only through being equal to that one or not.
        const SpeakerMix mix = speaker_mix(c.stream, {c.position, std::nullopt, c.cell}, origin, "Inn", c.chosen);
        EXPECT_EQ(mix.heard, c.expected.heard) << c.name;
        EXPECT_NEAR(mix.gains.left, c.expected.gains.left, 1e-6) << c.name;
        EXPECT_NEAR(mix.gains.right, c.expected.gains.right, 1e-6) << c.name;
        EXPECT_EQ(mix.occlusion, c.expected.occlusion) << c.name;
        EXPECT_EQ(mix.radio, c.expected.radio) << c.name;
    }
}

// Fixture that feeds samples in as a receiver would and runs mixing passes by hand, without a
// device or a clock. The tests keep their own handles on the guarded listener, cell and choices
// that the mixer shares, so changing one between two passes affects the next pass. Left as they
// start, they place nobody: gains are 1 and a sample of 16384 comes out as 16384 / 32768 = 0.5 on
// both sides.
class Mixing : public testing::Test {
protected:
    std::shared_ptr<Guarded<state::ListenerPosition>> listener = std::make_shared<Guarded<state::ListenerPosition>>();
    std::shared_ptr<Guarded<std::string>> own_cell = std::make_shared<Guarded<std::string>>(state::unknown_cell);
    std::shared_ptr<Guarded<state::ListenerChoices>> choices = std::make_shared<Guarded<state::ListenerChoices>>();
    // Built from the three members above, so it has to be declared after them: members are
    // initialised in the order of declaration.
    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(listener, own_cell, nullptr, choices);

    // As 10 ms packets (the last one shorter).
    void add(const SpeakerKey& id, std::size_t count, std::int16_t value, const SpeakerMeta& meta = {}) {
        // A count of 1216 goes in as 480, 480 and 256 samples. The loop runs only while something
        // is left, so the subtraction cannot wrap below zero, and a count of 0 pushes no packet.
        for (std::size_t pushed = 0; pushed < count; pushed += frame_samples) {
            push_speaker_audio(*mixer, id, std::vector<std::int16_t>(std::min(frame_samples, count - pushed), value), meta);
        }
    }
    // Returns a snapshot by value: a later pass does not change it, so the tests ask again after
    // each step.
    SpeakerState speaker(const SpeakerKey& id) const { return mixer->speakers().get().at(id); }
    // The block is copied out of the reused buffers, which lets a test keep one result while it
    // mixes the next.
    StereoBlock mix(std::size_t frames) {
        mix_block(*mixer, frames, buffers);
        return buffers.block;
    }
    MixBuffers buffers;
};

// A speaker never measured starts once it has a packet, a device period and the spread its
// packets could arrive in.
TEST_F(Mixing, ASpeakerPlaysOnceItHasItsStartAmount) {
    // Taken from a fresh delay rather than written as a number, since the amount belongs to a
    // speaker with no arrival history. Other tests here push 2880 samples and rely on that being
    // enough to start.
    const std::size_t start = PlayoutDelay{}.start_fill();
    add(1, start - 1, 16384);
    auto out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), start - 1);  // kept, not consumed
    EXPECT_EQ(mixer->priming_speakers(), 1u);

    // A single sample tips the speaker over the threshold. The pass then takes one block, leaving
    // start − 480.
    add(1, 1, 16384);
    out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.5f));
    EXPECT_EQ(out.right, std::vector<float>(480, 0.5f));
    EXPECT_EQ(speaker(1).buffer.size(), start - 480);
    EXPECT_EQ(mixer->priming_speakers(), 0u);
}

TEST_F(Mixing, AnUnderrunWaitsForAWholeBlock) {
    add(1, 3000, 1000);
    // 3000 − 2880 leaves 120 samples, too few for the next block of 480. That pass counts one
    // underrun and sends the speaker back to waiting, but the 120 stay: with the 300 added later
    // they make the 420 expected below.
    mix(2880);
    ASSERT_EQ(speaker(1).buffer.size(), 120u);
    mix(480);
    EXPECT_EQ(speaker(1).underruns, 1u);
    EXPECT_TRUE(speaker(1).priming);
    add(1, 300, 1000);  // 420 after the underrun: still silent, still kept
    const auto out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 420u);
    EXPECT_EQ(speaker(1).underruns, 1u);  // waiting is not an underrun
    EXPECT_EQ(mixer->total_underruns(), 1u);
}

// Packets and blocks of 480 samples (a 10 ms device period, or the block every resampled
// device is fed in) leave a buffer that runs out exactly empty: the packet that comes next
// was late, and the speaker waits as long again, and a packet more, before it plays on.
TEST_F(Mixing, ABufferThatRunsOutExactlyWaitsForItsHeadroom) {
    add(1, 2880, 1000);
    // Six blocks of 480 use up the 2880 samples to the last one, so the seventh pass finds nothing
    // at all instead of a part of a block. That sets the speaker waiting without counting an
    // underrun.
    for (int block = 0; block < 6; ++block) mix(480);
    ASSERT_TRUE(speaker(1).buffer.empty());
    mix(480);
    EXPECT_TRUE(speaker(1).priming);
    add(1, 480, 1000);
    // The one packet would already fill a block, yet two passes go by without touching it, and the
    // third plays it. Starting at once would leave the buffer empty again after each block, with
    // silence whenever a packet came slightly late.
    for (int block = 0; block < 2; ++block) EXPECT_EQ(mix(480).left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 480u);
    EXPECT_EQ(mix(480).left, std::vector<float>(480, 1000.0f / 32768.0f));
    EXPECT_EQ(speaker(1).underruns, 0u);  // nothing was cut short
}

TEST_F(Mixing, ALongCallbackWaitsForAWholeBlock) {
    add(1, 2880, 1000);
    // 2880 samples are enough to start with short blocks but not to fill 4096 frames, so nothing
    // is taken. The next 1216 make exactly 4096, which plays and empties the buffer.
    mix(4096);
    EXPECT_EQ(speaker(1).buffer.size(), 2880u);
    add(1, 1216, 1000);
    mix(4096);
    EXPECT_TRUE(speaker(1).buffer.empty());
}

TEST_F(Mixing, AnotherCellIsSilentButDrained) {
    own_cell->set("A");
    // Speaker 1 would add 0.5 if it leaked into the mix, and speaker 2 gives 8192 / 32768 = 0.25.
    // The cell "unknown" counts as audible from cell "A". Speaker 3 has far less than a start
    // amount: a speaker who is not heard does not wait for one, its samples are simply dropped as
    // time passes.
    add(1, 2880, 16384, {std::nullopt, std::nullopt, "B"});
    add(2, 2880, 8192, {std::nullopt, std::nullopt, "unknown"});
    add(3, 100, 8192, {std::nullopt, std::nullopt, "B"});
    const auto out = mix(480);
    EXPECT_EQ(out.left, std::vector<float>(480, 0.25f));  // only speaker 2
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
    EXPECT_TRUE(speaker(3).buffer.empty());  // drained by what it had
}

TEST_F(Mixing, EachPlayerPlaysAsTheListenerChoseForThatNameWhateverTheSession) {
    // Choices are stored under the player's name, while buffers belong to a session, which is why
    // a choice outlives a reconnect.
    choices->with([](state::ListenerChoices& c) {
        state::set_player(c, "ana", {.volume = 0.5f});
        state::set_player(c, "bo", {.muted = true});
    });
    add(1, 2880, 16384, {std::nullopt, std::nullopt, std::nullopt, "ana"});
    add(2, 2880, 16384, {std::nullopt, std::nullopt, std::nullopt, "bo"});
    add(3, 2880, 8192, {std::nullopt, std::nullopt, std::nullopt, "cy"});
    const auto out = mix(480);
    // Ana gives 0.5 × 0.5, cy gives 8192 / 32768, and bo would have added another 0.5 if the mute
    // had failed.
    EXPECT_EQ(out.left, std::vector<float>(480, 0.25f + 0.25f)) << "ana at half, bo not at all, cy as ever";
    EXPECT_EQ(speaker(2).buffer.size(), 2400u) << "a muted player's voice goes by as if it played";
    add(7, 2880, 16384, {std::nullopt, std::nullopt, std::nullopt, "ana"});  // ana again, under a new session
    // With sessions 1 and 3 gone, only muted bo and ana's session 7 remain, so a result of 0.25
    // shows that the new session took over her half volume. Without the choice it would be 0.5.
    mixer->forget_speaker(1);
    mixer->forget_speaker(3);
    EXPECT_EQ(mix(480).left, std::vector<float>(480, 0.25f));
}

TEST_F(Mixing, PartyVoiceComesCentredOverTheRadioBesideThePlayersOwnVoice) {
    listener->set({true, 0, 0, 0, 0});
    own_cell->set("Inn");
    choices->with([](state::ListenerChoices& c) { state::set_party(c, {"ana"}); });
    // At x = 10 the left gain is 0, so whatever is heard on the left later in this test has to
    // come from the radio.
    const SpeakerMeta ana{transport::VoicePosition{10, 0, 0}, std::nullopt, "Inn", "ana"};  // on the right
    // 9600 samples are 200 ms, or twenty blocks, so neither stream runs dry during the eleven
    // passes before the party is dissolved. A tone is used because the radio path shapes the
    // sound, and a constant level would say little about what passes through it.
    const std::vector<std::int16_t> tone = [] {
        std::vector<std::int16_t> t(9600);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
        return t;
    }();
    push_speaker_audio(*mixer, 1, tone, ana);
    const auto loudest = [](const std::vector<float>& side) {
        float peak = 0.0f;
        for (const float v : side) peak = std::max(peak, std::abs(v));
        return peak;
    };
    StereoBlock out = mix(480);
    EXPECT_LT(loudest(out.left), 1e-5f) << "her own voice, on the right only";
    // The same session with the party stream is a key of its own, with a separate buffer beside
    // the positional one.
    push_speaker_audio(*mixer, {1, VoiceStream::party}, tone, ana);
    // Energy per side, summed over ten blocks. The left holds the radio alone; the right holds the
    // same radio plus her positional voice, so it has to be the larger.
    double left = 0, right = 0;
    for (int block = 0; block < 10; ++block) {
        out = mix(480);
        for (std::size_t i = 0; i < 480; ++i) {
            left += out.left[i] * out.left[i];
            right += out.right[i] * out.right[i];
        }
    }
    EXPECT_GT(left, 0.0) << "the radio is in the middle";
    EXPECT_GT(right, left) << "her own voice still on the right";

    // Whispers from someone who left the party are not heard, yet go by.
    choices->with([](state::ListenerChoices& c) { state::set_party(c, {}); });
    // Empties what is left of her positional voice, so that the whispers are the only audio still
    // waiting for this session.
    mixer->speakers().with([](SpeakerTable& speakers) { speakers.at(1).buffer.drop_front(speakers.at(1).buffer.size()); });
    push_speaker_audio(*mixer, {1, VoiceStream::party}, tone, ana);
    const std::size_t before = speaker({1, VoiceStream::party}).buffer.size();
    out = mix(480);
    EXPECT_LT(loudest(out.left), 1e-5f);
    EXPECT_LT(speaker({1, VoiceStream::party}).buffer.size(), before);
}

TEST_F(Mixing, ASpeakerOutOfRangeIsSilentButConsumed) {
    listener->set({true, 0, 0, 0, 0});
    // 5000 is well past the default range of 2100, so both gains are 0. The samples are used up
    // all the same: if they piled up, someone walking back into range would be heard late by the
    // time spent outside.
    add(1, 2880, 16384, {transport::VoicePosition{5000, 0, 0}, std::nullopt, std::nullopt});
    const auto out = mix(480);
    EXPECT_EQ(out.right, std::vector<float>(480, 0.0f));
    EXPECT_EQ(speaker(1).buffer.size(), 2400u);
}

TEST_F(Mixing, StatusSumsWrapAndCountersSaturate) {
    add(1, 10, 0);
    add(2, 10, 0);
    // Priming is cleared by hand because a waiting speaker does not count underruns, and ten
    // samples would otherwise just wait. The sum is 32 bits wide: 4294967295 + 2 wraps to 1. The
    // counter of a single speaker stops at its maximum instead, so another underrun leaves speaker
    // 1 there and takes speaker 2 from 2 to 3.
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

// Adds the device side to the mixing fixture: settings with the output gate open, and a playback
// state that draws from the same mixer. The muted input shows that the microphone's mute has no
// say in playback.
class Playback : public Mixing {
protected:
    Guarded<state::AudioSettings> settings{state::AudioSettings{.mute_input = true, .output_gate_open = true}};

    // 48000 is the rate of the speakers' own audio; another rate goes through the resampler. The
    // state is moved out of the result, so each call hands over a new one with its own limiter and
    // resampler history.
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
    // Filled with 9.0 beforehand, so a channel the callback left unwritten would show up instead
    // of passing for silence.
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
    // The speaker stands on the right, which makes the sides differ: 0 and 0.5 average to 0.25.
    // Taking one side alone would give 0 or 0.5.
    add(1, 2880, 16384, {transport::VoicePosition{10, 0, 0}, std::nullopt, std::nullopt});
    auto playback = state();
    std::vector<std::int16_t> device(480);
    on_playback_buffer(settings, playback, std::span<std::int16_t>(device), 1);
    EXPECT_EQ(device, std::vector<std::int16_t>(480, 8191));  // 0.25 × 32767, truncated
}

TEST_F(Playback, OutputGainIsLimitedAtFullScale) {
    settings.with([](state::AudioSettings& s) { s.gain_output = 2.0f; });
    // 0.7 × 2 = 1.4, which the limiter holds at 1.0. 5760 samples last for twelve blocks, enough
    // for both callbacks on the same state.
    add(1, 5760, 22938);  // 0.7
    auto playback = state();
    std::vector<float> f32(960);
    on_playback_buffer(settings, playback, std::span<float>(f32), 2);
    for (const float value : f32) ASSERT_NEAR(value, 1.0f, 1e-6);
    std::vector<std::int16_t> i16(960);
    on_playback_buffer(settings, playback, std::span<std::int16_t>(i16), 2);
    // One step below 32767 is allowed, since the conversion truncates and a value a hair under 1.0
    // becomes 32766.
    for (const auto value : i16) ASSERT_GE(value, 32766);
}

// Two loud speakers close by sum beyond full scale; a lower output gain brings them back
// undistorted, since the limit comes after the gain.
TEST_F(Playback, TheGainComesBeforeTheLimit) {
    // 0.7 + 0.7 = 1.4, and 1.4 × 0.5 = 0.7. Limiting first would give 1.0 × 0.5 = 0.5, which the
    // check at the end rules out.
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
        // Compared for exact equality: below full scale the gain has to be precisely 1, so that
        // quiet audio leaves unchanged to the bit.
        ASSERT_EQ(left, original);
    }
    float left = 3.0f;
    float right = 0.5f;
    // The louder side sets the gain, 1 / 3 here, and it applies to this very sample: the limiter
    // does not need a few samples to clamp down.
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

// While nothing is played the speakers keep only the newest audio they need to start again:
// opening the gate again plays current audio, not what piled up while it was shut.
TEST_F(Playback, AShutGateOrMutedOutputPlaysZerosAndKeepsOnlyTheStartAmount) {
    struct Case {
        bool gate_open;
        bool mute_output;
    };
    const std::size_t start = PlayoutDelay{}.start_fill();
    // Either condition is enough to silence the output, so each is tried alone and then both
    // together.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        settings.set({.mute_input = true, .mute_output = c.mute_output, .output_gate_open = c.gate_open});
        // Clears the speakers left by the previous case, whose buffered audio would otherwise
        // count towards this one.
        mixer->speakers().set({});
        add(1, start - 100, 16384);
        auto playback = state();
        std::vector<float> device(960, 9.0f);
        on_playback_buffer(settings, playback, std::span<float>(device), 2);
        EXPECT_EQ(device, std::vector<float>(960, 0.0f)) << c.gate_open << c.mute_output;
        EXPECT_EQ(speaker(1).buffer.size(), start - 100) << "less than the start amount is kept whole";
        // The buffer now holds start − 100 + 40000 samples, and the silent callback trims it to
        // the start amount instead of merely taking one block off.
        add(1, 40000, 8192);
        on_playback_buffer(settings, playback, std::span<float>(device), 2);
        EXPECT_EQ(speaker(1).buffer.size(), start) << c.gate_open << c.mute_output;
    }
}

// What piled up while a resting stream woke is not played late: the first block after the rest
// keeps only the newest start amount, and later blocks play on from there.
TEST_F(Playback, TheFirstBlockAfterARestKeepsOnlyTheStartAmount) {
    const std::size_t start = PlayoutDelay{}.start_fill();
    auto playback = state();
    std::vector<float> device(960);
    add(1, 12000, 16384);
    // The mark has to be set before the callback that follows it. That callback trims 12000
    // samples to the start amount and then plays 480; without the mark 11520 would remain.
    mixer->arrivals().mark_resumed();
    on_playback_buffer(settings, playback, std::span<float>(device), 2);
    EXPECT_EQ(speaker(1).buffer.size(), start - 480);
    add(1, 4800, 16384);
    on_playback_buffer(settings, playback, std::span<float>(device), 2);
    // The mark is used up by one block: the 4800 new samples stay, less the 480 played. A second
    // trim would bring the buffer down to start − 480 again.
    EXPECT_EQ(speaker(1).buffer.size(), start - 480 + 4800 - 480);
}

// A device that asks for more than one mixing pass renders gets the mix in slices, all of it.
TEST_F(Playback, ABlockLongerThanOnePassIsPlayedThroughout) {
    // Two full slices and a short one of 100 frames, so a remainder that got lost would be seen at
    // the end of the buffer.
    const std::size_t frames = 2 * longest_render_block + 100;
    for (const std::uint32_t rate : {48000u, 44100u}) {
        // Twice the frames are pushed because 44.1 kHz output uses about 48000 / 44100 = 1.09
        // input samples for each frame.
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
        // 441 frames are 10 ms at this rate, which come from about 480 input samples. The
        // resampler need not yield exactly 441 frames per input block, so the count is checked on
        // each call and not just in total.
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
    // A rate of 0 comes back as an error value, with the resampler's own message passed on.
    const auto created = PlaybackState::create(mixer, 0);
    ASSERT_FALSE(created);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the message begins with this prefix.
    EXPECT_EQ(created.error().message().rfind("DownResampler: ", 0), 0u);
}

}  // namespace
}  // namespace orvin::voice
