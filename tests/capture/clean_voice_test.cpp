// The microphone chain between two bridges on murmurd and an isolated PulseAudio daemon: spoken
// sentences with noise, an echo path from the listener's speakers into its microphone, quiet and
// loud microphones, voice activation and push-to-talk, as the listener and the talker hear them.
#include "support/clean_voice_rig.hpp"
#include "support/test_signals.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// A running total, so the tests judge sending by the difference between two readings and not by
// the number itself.
std::uint64_t packets_sent(AudioBridge& bridge) { return bridge.diag()["voice_packets_sent"].get<std::uint64_t>(); }

TEST(CleanVoice, NoiseInPausesFallsAtLeast20DbWhileTheSpeechKeepsItsLevel) {
    CleanVoiceRig rig;
    for (const bool clicks : {false, true}) {
        const NoiseFigures f = measure_noise(rig, clicks);
        SCOPED_TRACE(clicks ? "pink noise and keyboard clicks" : "pink noise");
        EXPECT_GE(f.floor_off_db - f.floor_on_db, 20.0) << f.floor_off_db << " dB to " << f.floor_on_db << " dB";
        EXPECT_NEAR(f.speech_on_db, f.speech_off_db, 2.0);
        // Guards the check above: with nothing coming through, both speech levels could sit
        // equally low and still agree within 2 dB.
        EXPECT_GT(f.speech_off_db, -40.0) << "the speech came through";
    }
}

TEST(CleanVoice, TheTalkersOwnVoiceComesBackAtLeast30DbQuieterAndDoubleTalkGetsThrough) {
    CleanVoiceRig rig;
    const EchoFigures f = measure_echo(rig);
    // There must be a clear echo with cancelling off, or the drop measured next would say nothing.
    EXPECT_GT(f.echo_off_db, -45.0) << "the echo path carries the talker's voice back";
    EXPECT_GE(f.echo_off_db - f.echo_on_db, 30.0) << f.echo_off_db << " dB to " << f.echo_on_db << " dB";
    // Cancelling may cost the listener's own speech at most 6 dB: heard at -26 dB without the echo
    // path, it must still reach -32 dB with it.
    EXPECT_GE(f.double_talk_db, f.without_path_db - 6.0) << f.double_talk_db << " dB against " << f.without_path_db;
}

TEST(CleanVoice, QuietAndLoudMicrophonesReachTheListenerAtOneLevelNeverAtFullScale) {
    CleanVoiceRig rig;
    const LevelFigures f = measure_levels(rig);
    // Both are iterators into `f.heard_db`, hence the dereferences below; levels of -30, -26 and
    // -23 dB spread by 7 and pass.
    const auto [lowest, highest] = std::minmax_element(f.heard_db.begin(), f.heard_db.end());
    EXPECT_LE(*highest - *lowest, 8.0) << f.heard_db[0] << ", " << f.heard_db[1] << ", " << f.heard_db[2] << " dB";
    EXPECT_LT(f.peak, 0.999f);
}

// Voice activation on and the microphone open: steady noise sends nothing once its first second
// has gone, and a word after silence arrives whole.
TEST(CleanVoice, VoiceActivationSendsNoNoiseAndWholeWords) {
    CleanVoiceRig rig;
    CleanVoiceRig::processing(rig.talker, R"({"voice_activation":true})");
    std::this_thread::sleep_for(1s);
    // Both waits below count from this start, not from each other, so time spent reading the
    // counter doesn't shift the later one.
    const Clock::time_point start = rig.talker_mouth.play(pink_noise(10 * 48000, -30.0));
    std::this_thread::sleep_until(start + 1s);
    // Packets sent while the noise is still being learned as noise are allowed; this reading is
    // the baseline for the nine seconds after it.
    const std::uint64_t after_first_second = packets_sent(rig.talker);
    std::this_thread::sleep_until(start + 10s);
    EXPECT_EQ(packets_sent(rig.talker), after_first_second);

    const auto word = spoken("Hello there", -25.0);
    // Leaves a stretch of silence after the noise, so the word has to open the gate by itself.
    std::this_thread::sleep_for(1s);
    const Clock::time_point spoken_at = rig.talker_mouth.play(word);
    // The window opens 200 ms before the word, so an early or clipped onset can be compared
    // against what was played.
    const auto heard = rig.listener_ears.between(spoken_at - 200ms, 1500ms);
    const WordEnds ends = compare_word(word, heard);
    EXPECT_GT(ends.onset_db, -10.0) << "its first 30 ms";
    EXPECT_GT(ends.ending_db, -6.0) << "its last syllable";
}

TEST(CleanVoice, PushToTalkReleasedRightAfterAWordKeepsItWholeAndHardMuteCutsAtOnce) {
    CleanVoiceRig rig;
    const auto word = spoken("Follow me", -25.0);
    const Clock::time_point spoken_at = rig.talker_mouth.play(word);
    // Samples to milliseconds at 48 kHz: 36000 samples give 750, so the mute goes out 850 ms after
    // the start. Multiplying first matters, as dividing first would round down to whole seconds.
    std::this_thread::sleep_until(spoken_at + std::chrono::milliseconds(1000 * word.size() / 48000) + 100ms);
    rig.talker.client.post_json("/audio/settings", R"({"mute_input":true})");
    const WordEnds ends = compare_word(word, rig.listener_ears.between(spoken_at - 200ms, 1500ms));
    EXPECT_GT(ends.ending_db, -6.0) << "its last syllable";

    rig.talker.client.post_json("/audio/settings", R"({"mute_input":false})");
    rig.talker_mouth.play(spoken("And keep talking while the game turns the microphone off", -25.0));
    // Lets the sentence get under way, so that the hard mute falls in the middle of speech.
    std::this_thread::sleep_for(1s);
    rig.talker.client.post_json("/audio/settings", R"({"hard_mute":true})");
    const std::uint64_t at_the_cut = packets_sent(rig.talker);
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(packets_sent(rig.talker), at_the_cut + 1) << "what was already encoded at most";
}

}  // namespace
}  // namespace orvin::test
