#pragma once
// The proofs of the microphone chain on real parts, for the tests that check them and the
// benchmark that prints them: a talker bridge and a listener bridge on one murmurd and one isolated
// PulseAudio daemon, spoken sentences (espeak-ng) and noise played into the talker's microphone,
// and what comes out of the speakers recorded. The listener's microphone can hear its own
// speakers, as a laptop's does: an echo path back to the talker.
#include "support/audio_bridge.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "devices/audio_io.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvin::test {

using Clock = std::chrono::steady_clock;

// `text` as espeak-ng says it (in `voice`), at 48 kHz mono, its active speech at `level_db` dBFS
// RMS; throws when espeak-ng or sox cannot make it.
std::vector<std::int16_t> spoken(const std::string& text, double level_db, const std::string& voice = "en");

// The RMS of the active speech in `samples`: of the 10 ms frames within 30 dB of the loudest.
double active_speech_db(const std::vector<std::int16_t>& samples);

// Plays clips into a sink, one after the other, silence between them.
class ClipPlayer {
public:
    ClipPlayer(voice::AudioContext& context, const voice::AudioDevice& sink);
    // Queues the clip; when it will start sounding, as near as the player can tell.
    Clock::time_point play(const std::vector<std::int16_t>& clip);
    // Whether every queued clip has been played.
    bool done();

private:
    std::mutex mutex_;
    std::vector<std::int16_t> queued_;
    std::size_t next_ = 0;
    Clock::time_point last_callback_ = Clock::now();
    std::unique_ptr<voice::AudioStream> stream_;
};

// Records a sink's monitor in mono, all along, and hands out spans of it by time.
class MonitorRecorder {
public:
    MonitorRecorder(voice::AudioContext& context, const voice::AudioDevice& monitor);
    // What was recorded from `from` for `length`; waits until it has been.
    std::vector<float> between(Clock::time_point from, Clock::duration length);

private:
    std::mutex mutex_;
    std::vector<float> recorded_;
    Clock::time_point first_ = {};  // when the first sample was heard
    std::unique_ptr<voice::AudioStream> stream_;
};

// How whole a word came through: the heard word is lined up with the clean one by their
// envelopes, brought to its level, and compared over the first 30 ms of its sound and over its
// last 150 ms (the last syllable), in dB (0: as in the clean word; far below: cut).
struct WordEnds {
    double onset_db = -100, ending_db = -100;
};
WordEnds compare_word(const std::vector<std::int16_t>& clean, const std::vector<float>& heard);

class CleanVoiceRig {
public:
    CleanVoiceRig();

    // The listener's speakers are heard by its microphone, `delay_ms` late and turned down to
    // `volume_percent`; then no more.
    void open_echo_path(int delay_ms = 60, int volume_percent = 70);
    void close_echo_path();
    // Patches a bridge's /audio/processing.
    static void processing(AudioBridge& bridge, const std::string& patch);

    PulseServer pulse;
    std::shared_ptr<voice::AudioContext> context;
    std::vector<voice::AudioDevice> sinks, monitors;
    MurmurServer murmur;
    AudioBridge talker;
    AudioBridge listener;
    ClipPlayer talker_mouth;    // into the talker's microphone
    ClipPlayer listener_mouth;  // into the listener's
    MonitorRecorder listener_ears;
    MonitorRecorder talker_ears;
};

// A talker's microphone feed and a listener's speakers, with a way to patch the talker's
// /audio/processing: a bridge of this process or the program under test.
struct VoicePath {
    std::function<void(const std::string& patch)> talker_processing;
    ClipPlayer& mouth;
    MonitorRecorder& ears;
};

// The noise row: speech with steady pink noise at 5 dB SNR (and with clicks), noise suppression
// off and on, automatic gain off. Levels at the listener's speakers in dBFS.
struct NoiseFigures {
    double floor_off_db = 0, floor_on_db = 0;    // noise in a pause after the speech
    double speech_off_db = 0, speech_on_db = 0;  // speech, the pause's noise taken off
};
NoiseFigures measure_noise(const VoicePath& path, bool with_clicks);
NoiseFigures measure_noise(CleanVoiceRig& rig, bool with_clicks);

// The echo row: the talker's own voice coming back through the listener's echo path, with the
// listener's echo cancellation off and on (from 2 s after the first word); then both talking at
// once, the listener's voice at the talker's speakers with and without the echo path.
struct EchoFigures {
    double echo_off_db = 0, echo_on_db = 0;
    double double_talk_db = 0, without_path_db = 0;
};
EchoFigures measure_echo(CleanVoiceRig& rig);

// The level row: speech at -40, -30 and -12 dBFS into the microphone, automatic gain on: its
// level at the listener's speakers, and the loudest sample there.
struct LevelFigures {
    std::array<double, 3> heard_db{};
    float peak = 0;
};
inline constexpr std::array<double, 3> level_row_inputs{-40.0, -30.0, -12.0};
LevelFigures measure_levels(CleanVoiceRig& rig);

}  // namespace orvin::test
