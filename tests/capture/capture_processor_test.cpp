// The microphone's processing chain: its stages on their own (the voice gate, the gain, the voice
// rule, the playback reference and the far end fed from it), then the whole chain with the real
// WebRTC module and RNNoise on synthetic voice, noise and echo.
#include "capture/capture_processor.hpp"

#include "support/test_signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvin::voice {
namespace {
using namespace std::chrono_literals;

using test::rms_db;

// The vowel and noise of the test signals, under the names of this suite.
std::vector<std::int16_t> vowels(std::size_t frames, double level_db, std::size_t first_frame = 0) {
    return test::sung_vowels(frames, level_db, first_frame);
}
std::vector<std::int16_t> noise(std::size_t frames, double level_db, unsigned seed = 7) {
    // The noise generator counts samples, while this suite counts frames. The fixed seed makes
    // each run hear the same noise.
    return test::pink_noise(frames * frame_samples, level_db, seed);
}

// A view into the vector, not a copy: the vector must outlive it and hold at least frame + 1 whole
// frames, as nothing is checked here.
std::span<const std::int16_t, frame_samples> frame_at(const std::vector<std::int16_t>& samples, std::size_t frame) {
    return std::span<const std::int16_t, frame_samples>(samples.data() + frame * frame_samples, frame_samples);
}

TEST(ActivationGate, HoldsOnFor400MsAndSendsThe60MsBeforeASpurtFirst) {
    ActivationGate gate;
    PcmFrame frame{};
    // Each frame is filled with its own number, so the first sample later tells which frames were
    // kept and in what order.
    for (std::int16_t i = 0; i < 10; ++i) {
        frame.fill(i);
        EXPECT_TRUE(gate.admit(frame, false, true).frames.empty());
    }
    frame.fill(10);
    const auto opened = gate.admit(frame, true, true);
    ASSERT_EQ(opened.frames.size(), ActivationGate::kept_frames + 1);
    EXPECT_TRUE(opened.spurt_starts);
    // Of frames 0 to 9 the gate still has the newest six, 4 to 9; the voiced frame 10 follows
    // them, which makes seven.
    for (std::size_t i = 0; i < opened.frames.size(); ++i) EXPECT_EQ(opened.frames[i][0], static_cast<std::int16_t>(4 + i));

    std::size_t sent = 0;
    // 100 frames without voice outlast the hold: the first 40 still go out, and the gate then
    // stays closed.
    for (int i = 0; i < 100; ++i) {
        const auto admitted = gate.admit(frame, false, true);
        EXPECT_FALSE(admitted.spurt_starts);
        sent += admitted.frames.size();
    }
    EXPECT_EQ(sent, ActivationGate::hold_frames);
    // The gate had closed, so this voiced frame opens a new spurt and is marked as its start.
    EXPECT_TRUE(gate.admit(frame, true, true).spurt_starts);
}

TEST(ActivationGate, WithoutGatingEveryFrameGoesAndTheSwitchCutsAtOnce) {
    ActivationGate gate;
    const PcmFrame frame{};
    // The last argument switches the gating off: the frame goes out at once although it is not
    // voiced.
    EXPECT_EQ(gate.admit(frame, false, false).frames.size(), 1u);
    EXPECT_EQ(gate.admit(frame, false, false).frames.size(), 1u);
    gate.shut();
    EXPECT_FALSE(gate.open());
    // Nothing kept from before the cut goes out after it.
    const auto after = gate.admit(frame, true, true);
    EXPECT_EQ(after.frames.size(), 1u);
    // The cut ended the running spurt, so the next frame sent is marked as a start again.
    EXPECT_TRUE(after.spurt_starts);
}

TEST(SpeechDetector, SteadyNoiseStaysOutWhateverTheDetectorsSayAndAVoiceAboveItCounts) {
    SpeechDetector detector;
    // Powers are relative to full scale, so -30 dB is 0.001.
    const double noise_power = std::pow(10.0, -30.0 / 10.0);
    std::size_t voiced = 0;
    // Both detectors claim a voice all the time, while the power swings by about 2 dB between 0.8
    // and 1.3 times the noise. Only its nearness to the learned floor keeps it out.
    for (int i = 0; i < 300; ++i) voiced += detector.voiced(1.0f, true, noise_power * (i % 2 ? 1.3 : 0.8));
    EXPECT_EQ(voiced, 0u);
    // 10 dB above the floor, with both detectors agreeing, is enough.
    EXPECT_TRUE(detector.voiced(1.0f, true, noise_power * 10.0));
    EXPECT_FALSE(detector.voiced(0.4f, true, noise_power * 10.0)) << "RNNoise must agree";
    EXPECT_FALSE(detector.voiced(1.0f, false, noise_power * 10.0)) << "and WebRTC's detector";

    SpeechDetector quiet;
    // Teaches a floor of -100 dB. The -62 dB that follow stand 38 dB above it, so it is the
    // absolute limit that turns them down and not the floor.
    for (int i = 0; i < 10; ++i) quiet.voiced(1.0f, true, 1e-10);
    EXPECT_FALSE(quiet.voiced(1.0f, true, std::pow(10.0, -62.0 / 10.0))) << "below -60 dBFS there is no voice";

    // A fan switched on in a silent room: within half a second it is the floor.
    std::size_t after_half_a_second = 0;
    for (int i = 0; i < 100; ++i) {
        // Asked in every round, also in those not counted, because the detector learns its floor
        // from these calls.
        const bool heard = quiet.voiced(1.0f, true, noise_power * (i % 2 ? 1.3 : 0.8));
        if (i >= static_cast<int>(SpeechDetector::floor_frames)) after_half_a_second += heard;
    }
    EXPECT_EQ(after_half_a_second, 0u);
}

// Frames of the sung vowel through the gain alone, voiced where it sounds; the level of the
// voiced frames over the last second.
double level_after_gain(AutoGain& gain, double level_db, std::size_t frames) {
    const auto input = vowels(frames, level_db);
    std::vector<std::int16_t> out;
    std::array<float, frame_samples> scaled{};
    for (std::size_t f = 0; f < frames; ++f) {
        const auto in = frame_at(input, f);
        // The samples stay on the 16-bit scale although they are floats, while the power handed
        // over is relative to full scale, hence the division by 32768 below.
        std::copy(in.begin(), in.end(), scaled.begin());
        double power = 0;
        for (const float s : scaled) power += (s / 32768.0) * (s / 32768.0);
        power /= frame_samples;
        // Works in place. A frame counts as voiced above -60 dB, so the gaps between the vowels do
        // not move the gain.
        gain.process(scaled, power > 1e-6, power);
        for (const float s : scaled) {
            // Holds for every sample from the first frame on, also while the gain is still finding
            // its level; the 1.0 leaves room for rounding.
            EXPECT_LE(std::fabs(s), AutoGain::ceiling + 1.0f);
            // Keeps the last 100 frames, one second, when the gain has had time to settle.
            if (f + 100 >= frames) out.push_back(clamp_to_i16(s));
        }
    }
    return rms_db(out);
}

TEST(AutoGain, BringsQuietAndLoudVoicesToOneLevelWithoutReachingFullScale) {
    std::vector<double> levels;
    for (const double input : {-40.0, -30.0, -12.0}) {
        // A new gain for each level, so none starts from what another had learned.
        AutoGain gain;
        levels.push_back(level_after_gain(gain, input, 500));
    }
    // The inputs lie 28 dB apart; the outputs may differ from the first by 3 dB.
    for (const double level : levels) EXPECT_NEAR(level, levels[0], 3.0);
    // A syllable's RMS over a second of them sits a little below that of active speech.
    EXPECT_NEAR(levels[0], AutoGain::target_db - 2.0, 3.0);

    // From loud to quiet on the same gain: it follows at its own pace.
    AutoGain gain;
    level_after_gain(gain, -12.0, 300);
    EXPECT_NEAR(level_after_gain(gain, -40.0, 500), levels[0], 3.0);
}

TEST(AutoGain, HoldsItsGainThroughPausesSoNoiseIsNotPumpedUp) {
    AutoGain gain;
    level_after_gain(gain, -40.0, 400);
    const double talking = gain.gain_db();
    // Without a clear gain to lose, the check after the pause would prove little.
    EXPECT_GT(talking, 10.0);
    std::array<float, frame_samples> pause{};
    for (int i = 0; i < 300; ++i) {
        // Filled anew each round, since process overwrites the frame with its gained samples.
        pause.fill(3.0f);
        gain.process(pause, false, 1e-8);
    }
    // Compared exactly: 300 unvoiced frames, three seconds, may not move the gain at all.
    EXPECT_DOUBLE_EQ(gain.gain_db(), talking);
}

TEST(PlaybackReference, ReadsWhatWasWrittenAsMonoAndSkipsWhatWasOverwritten) {
    auto reference = std::make_shared<PlaybackReference>();
    const std::vector<float> left(1000, 0.5f), right(1000, -0.25f);
    reference->write(left, right);
    std::vector<std::int16_t> into(2000);
    const auto copied = reference->read(0, into);
    EXPECT_EQ(copied.from, 0u);
    ASSERT_EQ(copied.count, 1000u);
    // The two sides are averaged: (0.5 - 0.25) / 2 is 0.125.
    EXPECT_EQ(into[0], float_to_i16(0.125));

    for (int i = 0; i < 80; ++i) reference->write(left, right);  // 81,000 written: the first are gone
    const auto late = reference->read(0, into);
    // Reading from 0 starts at the oldest position still offered, one piece less than the capacity
    // behind the writer. The returned from tells the reader how much it has missed.
    EXPECT_EQ(late.from, 81000u - (PlaybackReference::capacity - PlaybackReference::piece));
    EXPECT_EQ(late.count, 2000u);
}

TEST(FarEndFeed, HandsOverWholeFramesSilenceAtRestAndOnlyTheNewestAfterAPause) {
    auto reference = std::make_shared<PlaybackReference>();
    const auto start = clock::Monotonic::now();
    // Time is passed in as an argument, so the test steps through seconds without sleeping.
    FarEndFeed feed(reference, start);
    EXPECT_EQ(feed.due(start).size(), 1u) << "nothing played yet: one silent frame";

    const std::vector<float> block(700, 0.5f);
    reference->write(block, block);
    EXPECT_EQ(feed.due(start + 10ms).size(), 1u);  // 700: one frame, 220 gathered
    reference->write(block, block);
    // The 220 left over and the 700 new samples make 920: one whole frame goes out and 440 stay.
    const auto two = feed.due(start + 20ms);
    ASSERT_EQ(two.size(), 1u);  // 920: one more, 440 gathered
    EXPECT_EQ(two[0][0], float_to_i16(0.5));
    EXPECT_EQ(feed.due(start + 40ms).size(), 0u) << "the speakers are a little late, not resting";
    // 70 ms after the last frame the speakers count as resting, and a frame of silence stands in
    // for them.
    const auto resting = feed.due(start + 90ms);
    ASSERT_EQ(resting.size(), 1u);
    EXPECT_EQ(resting[0][0], 0);

    const std::vector<float> long_play(48000, 0.25f);  // a second while the microphone paused
    reference->write(long_play, long_play);
    // A second of playback would be 100 frames; the feed skips ahead and hands over only the
    // newest part.
    EXPECT_EQ(feed.due(start + 2s).size(), FarEndFeed::kept_after_pause / frame_samples);
}

// Holds the cells that the processor shares with its surroundings, so a test can change settings
// or feed playback between frames and read the figures afterwards.
struct ChainRig {
    std::shared_ptr<Guarded<state::AudioSettings>> settings =
        std::make_shared<Guarded<state::AudioSettings>>(state::AudioSettings{.mute_input = false});
    std::shared_ptr<Guarded<state::ProcessingSettings>> processing = std::make_shared<Guarded<state::ProcessingSettings>>();
    std::shared_ptr<PlaybackReference> reference = std::make_shared<PlaybackReference>();
    std::shared_ptr<state::CaptureFigures> figures = std::make_shared<state::CaptureFigures>();
    // Comes last because it is created from the four members above, which have to exist by then.
    std::unique_ptr<CaptureProcessor> processor = *CaptureProcessor::create({settings, processing, reference, figures});

    // Replaces the whole set, so a switch that the caller does not name goes back to its default.
    void switches(state::ProcessingSettings chain) { processing->set(chain); }
    // The microphone through the chain: what it sends, frames held back left out.
    std::vector<std::int16_t> run(const std::vector<std::int16_t>& microphone, std::size_t* sent_frames = nullptr) {
        std::vector<std::int16_t> out;
        std::size_t sent = 0;
        // The input must be a whole number of frames, or the last view would reach past its end.
        for (std::size_t f = 0; f * frame_samples < microphone.size(); ++f) {
            // One frame in can give none, one or several out: the voice gate holds frames back and
            // later releases them together.
            for (const PcmFrame& frame : processor->process(frame_at(microphone, f)).frames) {
                out.insert(out.end(), frame.begin(), frame.end());
                ++sent;
            }
        }
        if (sent_frames != nullptr) *sent_frames = sent;
        return out;
    }
};

// The samples must hold at least this many frames, since the start is counted back from the end.
std::vector<std::int16_t> last(const std::vector<std::int16_t>& samples, std::size_t frames) {
    return {samples.end() - static_cast<std::ptrdiff_t>(frames * frame_samples), samples.end()};
}

TEST(CaptureChain, NoiseSuppressionTakesSteadyNoiseDown) {
    const auto microphone = noise(150, -35.0);
    ChainRig off;
    // The automatic gain is off in both rigs, as it could lift what the suppression takes away and
    // blur the comparison.
    off.switches({.noise_suppression = false, .auto_gain = false});
    ChainRig on;
    on.switches({.auto_gain = false});
    // The first 50 frames are left out, which gives the suppression half a second to learn the
    // noise.
    const double without = rms_db(last(off.run(microphone), 100));
    const double with = rms_db(last(on.run(microphone), 100));
    EXPECT_NEAR(without, -35.0, 3.0) << "the high-pass filter takes a little of the lowest noise";
    EXPECT_LT(with, without - 15.0);
}

// The speakers play the vowel while the microphone hears it 40 ms late and 6 dB down: the
// canceller takes the echo far down within two seconds and reports what it did.
TEST(CaptureChain, TheEchoOfWhatTheSpeakersPlayIsCancelled) {
    const std::size_t frames = 300;
    const auto played = vowels(frames, -20.0);
    std::vector<std::int16_t> heard(played.size(), 0);
    for (std::size_t n = 1920; n < heard.size(); ++n) heard[n] = static_cast<std::int16_t>(played[n - 1920] / 2);
    // Builds a new rig for each call, so the run without cancelling gains nothing from a filter
    // that has already adapted.
    const auto echo_level = [&](bool cancel) {
        ChainRig rig;
        rig.switches({.noise_suppression = false, .echo_cancellation = cancel, .auto_gain = false});
        std::vector<std::int16_t> out;
        std::vector<float> side(frame_samples);
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t i = 0; i < frame_samples; ++i) side[i] = static_cast<float>(played[f * frame_samples + i] / 32768.0);
            // Written before the microphone frame is processed, since the canceller must know a
            // sound before its echo arrives.
            rig.reference->write(side, side);
            for (const PcmFrame& frame : rig.processor->process(frame_at(heard, f)).frames) {
                // The first 200 frames still run through the chain, as the canceller adapts on
                // them, but they are not measured.
                if (f >= 200) out.insert(out.end(), frame.begin(), frame.end());
            }
        }
        if (cancel) {
            EXPECT_FALSE(std::isnan(rig.figures->echo_erle_db.load()));
            EXPECT_FALSE(std::isnan(rig.figures->echo_erl_db.load()));
        } else {
            // NaN stands for no figure, which is what an idle canceller has to leave.
            EXPECT_TRUE(std::isnan(rig.figures->echo_erle_db.load()));
        }
        return rms_db(out);
    };
    EXPECT_LT(echo_level(true), echo_level(false) - 20.0);
}

TEST(CaptureChain, VoiceActivationSendsTheVoiceWithItsOnsetAndNotTheNoiseAround) {
    ChainRig rig;
    rig.switches({.voice_activation = true});
    std::size_t sent = 0;
    // The word below runs on the same rig, so the detector meets it with the floor learned from
    // this noise.
    rig.run(noise(300, -40.0, 3), &sent);
    EXPECT_EQ(sent, 0u) << "three seconds of steady noise";

    // Silence, then one syllable (the vowel sounds for its first 17 frames): sent from before its
    // first sound until 400 ms after its last.
    const std::size_t sounding = 17;
    auto word = std::vector<std::int16_t>(50 * frame_samples, 0);
    const auto voice = vowels(sounding, -25.0);
    word.insert(word.end(), voice.begin(), voice.end());
    // One second of silence is longer than the 400 ms hold, so the gate closes within the input
    // and the count is complete.
    word.resize(word.size() + 100 * frame_samples, 0);
    const auto out = rig.run(word, &sent);
    EXPECT_GE(sent, sounding + ActivationGate::hold_frames);
    // 17 sounding frames and 40 held make 57; up to six kept from before the voice allow 63.
    EXPECT_LE(sent, sounding + ActivationGate::hold_frames + ActivationGate::kept_frames);
    EXPECT_LT(rms_db(std::span<const std::int16_t>(out).first(frame_samples)), -80.0) << "the first frame sent is from before the voice";
}

TEST(CaptureChain, SwitchesTakeEffectAtTheNextFrameAndHardMuteCutsAtOnce) {
    ChainRig rig;
    const auto quiet_voice = vowels(30, -45.0);
    rig.switches({.noise_suppression = false, .echo_cancellation = false, .auto_gain = false});
    const auto raw = rig.run(quiet_voice);
    // With voice activation off, every frame comes out, so the lengths can be compared.
    ASSERT_EQ(raw.size(), quiet_voice.size());
    // The high-pass filter alone leaves the vowel's level as it was.
    EXPECT_NEAR(rms_db(last(raw, 20)), rms_db(last(quiet_voice, 20)), 1.0);
    // The figure is the RMS of the last frame alone on a scale of a thousand: at -40 dB it would
    // read 10.
    EXPECT_NEAR(rig.figures->processed_level.load(), 1000.0 * std::pow(10.0, rms_db(last(raw, 1)) / 20.0), 1.0);

    rig.switches({.noise_suppression = false, .echo_cancellation = false, .auto_gain = true});
    // Three seconds of the same quiet voice let the gain climb before it is measured; the output
    // of this run is not needed.
    rig.run(vowels(300, -45.0));
    EXPECT_GT(rms_db(last(rig.run(quiet_voice), 20)), rms_db(last(quiet_voice, 20)) + 10.0) << "the gain is on";
    // The gain has learned a large boost by now, and none of it may remain once it is switched
    // off.
    rig.switches({.noise_suppression = false, .echo_cancellation = false, .auto_gain = false});
    EXPECT_NEAR(rms_db(last(rig.run(quiet_voice), 20)), rms_db(last(quiet_voice, 20)), 1.0) << "and off again";

    rig.settings->with([](state::AudioSettings& s) { s.hard_mute = true; });
    EXPECT_TRUE(rig.run(quiet_voice).empty());
    rig.settings->with([](state::AudioSettings& s) { s.hard_mute = false; });
    // Sound returns with the very first frame after the cut, with none missing and no older ones
    // added.
    EXPECT_EQ(rig.run(quiet_voice).size(), quiet_voice.size());
}

}  // namespace
}  // namespace orvin::voice
