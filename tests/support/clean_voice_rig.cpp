/*
 * Makes speech at known levels, plays it through two voice bridges joined by a Mumble server, and
 * measures what comes out at the far end. Clips are queued in a player that tells when they will
 * start sounding; a recorder that runs all along then cuts out the matching span by the same
 * steady clock. The measurements change a bridge's settings between passes and compare the levels
 * of those spans. They share one rig and leave its settings changed, so each sets what it depends
 * on before it plays, and each waits for its clip to finish before the next pass.
 */
#include "support/clean_voice_rig.hpp"

#include "local/voice_prefs.hpp"
#include "support/test_signals.hpp"
#include "support/wait_until.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

Clock::duration seconds_of(std::size_t samples) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(samples) / signal_rate));
}

// The span must not be negative, as the result is unsigned; between() compares `from` with the
// start of the recording before it calls this.
std::size_t samples_of(Clock::duration span) {
    return static_cast<std::size_t>(std::chrono::duration<double>(span).count() * signal_rate);
}

std::vector<std::int16_t> repeated(const std::vector<std::int16_t>& clip, int times) {
    std::vector<std::int16_t> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), clip.begin(), clip.end());
    return all;
}

// Averages the power of the frames within 30 dB (a factor of 1000) of the loudest, so pauses
// between words do not pull the level down. With a loudest frame of 0.01, frames below 0.00001 are
// left out. The loudest frame itself passes the test, so the count is at least 1; samples too few
// for one frame give the level of zero power.
template <class Sample>
double active_level(std::span<const Sample> samples) {
    std::vector<double> powers;
    for (std::size_t at = 0; at + signal_frame <= samples.size(); at += signal_frame) {
        powers.push_back(mean_square(samples.subspan(at, signal_frame)));
    }
    if (powers.empty()) return power_to_db(0.0);
    const double loudest = *std::max_element(powers.begin(), powers.end());
    double sum = 0.0;
    std::size_t count = 0;
    for (const double p : powers) {
        if (p < loudest / 1000.0) continue;
        sum += p;
        ++count;
    }
    return power_to_db(sum / static_cast<double>(count));
}

// Lets the constructor's initializer list start the server in the argument that builds the
// talker's bridge, so it is started before either bridge gets it.
MurmurServer& started(MurmurServer& murmur) {
    murmur.start();
    return murmur;
}

// Runs in the rig's initializer list after the sound daemon is up and before the bridges are
// built, so the saved choices are gone and the default source is set by the time they open
// devices.
std::shared_ptr<voice::AudioContext> context_on(PulseServer& pulse) {
    // The device choices of an earlier rig in this process would be reopened at session start.
    if (const auto saved = local::voice_json_path()) std::filesystem::remove(*saved);
    // The talker's microphone feed is every bridge's default microphone.
    if (!pulse.pactl("set-default-source sink1.monitor")) throw std::runtime_error("no default source");
    auto context = voice::AudioContext::create("orvin-test");
    if (!context) throw std::runtime_error(context.error().message());
    return *context;
}

std::vector<voice::AudioDevice> devices_of(voice::AudioContext& context, voice::DeviceKind kind) {
    auto devices = context.devices(kind);
    if (!devices) throw std::runtime_error(devices.error().message());
    return *devices;
}

void select(AudioBridge& bridge, const std::string& kind, const std::string& name) {
    const auto answer = nlohmann::json::parse(
        bridge.client.post_json("/audio/device", nlohmann::json{{"kind", kind}, {"name", name}}.dump()).body);
    // An answer without "ok" throws as well, since the null it yields differs from true.
    if (answer["ok"] != true) throw std::runtime_error("cannot select " + name + ": " + answer.dump());
}

// Waits until the player has played all and the sound has had time to come through.
void let_it_through(ClipPlayer& player) {
    eventually([&] { return player.done(); }, 60s);
    // done() turns true once the last sample has been handed to the stream, which is before it has
    // travelled through the bridges.
    std::this_thread::sleep_for(500ms);
}

}  // namespace

std::vector<std::int16_t> spoken(const std::string& text, double level_db, const std::string& voice) {
    // Together with the process id, the counter gives every call its own file names, also across
    // threads and test programs running side by side.
    static std::atomic<int> made{0};
    const auto base = std::filesystem::temp_directory_path() /
                      ("orvin-speech-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    const std::string wav = base.string() + ".wav", raw = base.string() + ".raw";
    const std::string command = "espeak-ng -v " + voice + " -w '" + wav + "' '" + text + "' && sox '" + wav +
                                "' -r 48000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(raw, std::ios::binary);
    // Two bytes a sample. A missing file gives an empty vector, which is reported below, after
    // both temporary files have been removed.
    std::vector<std::int16_t> samples(std::filesystem::exists(raw) ? std::filesystem::file_size(raw) / 2 : 0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    std::filesystem::remove(wav);
    std::filesystem::remove(raw);
    if (status != 0 || samples.empty()) throw std::runtime_error("espeak-ng and sox made no speech of: " + text);
    // Scales by the level of the active speech, not of the whole clip, so pauses do not matter:
    // speech measured at -20 dB and wanted at -25 dB is multiplied by 10^(-5/20), about 0.56.
    const double gain = std::pow(10.0, (level_db - active_speech_db(samples)) / 20.0);
    for (auto& sample : samples) sample = to_sample(sample * gain);
    return samples;
}

double active_speech_db(const std::vector<std::int16_t>& samples) {
    return active_level(std::span<const std::int16_t>(samples));
}

namespace {

template <class Sample>
std::vector<double> frame_powers(std::span<const Sample> samples) {
    std::vector<double> powers;
    for (std::size_t at = 0; at + signal_frame <= samples.size(); at += signal_frame) {
        powers.push_back(mean_square(samples.subspan(at, signal_frame)));
    }
    return powers;
}

// Stops at the end of the values, so a range that reaches past them sums what there is, or 0.
double sum_of(const std::vector<double>& values, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < std::min(values.size(), from + count); ++i) sum += values[i];
    return sum;
}

}  // namespace

// Works on frame powers, not samples, so the codec and processing may change the waveform as long
// as the loudness contour survives. The overall gain is divided out before the ends are compared,
// so a word that is merely quieter throughout still scores about 0 dB at both.
WordEnds compare_word(const std::vector<std::int16_t>& clean, const std::vector<float>& heard) {
    const auto word = frame_powers(std::span<const std::int16_t>(clean));
    const auto got = frame_powers(std::span<const float>(heard));
    const double loudest = word.empty() ? 0.0 : *std::max_element(word.begin(), word.end());
    const auto sounding = [&](double p) { return p >= loudest / 1000.0; };
    const auto first = static_cast<std::size_t>(std::find_if(word.begin(), word.end(), sounding) - word.begin());
    // Counts back from the end: in a word of 100 frames with 10 quiet ones at the tail, the last
    // sounding frame is 100 - 1 - 10 = 89.
    const auto last = word.size() - 1 - static_cast<std::size_t>(std::find_if(word.rbegin(), word.rend(), sounding) - word.rbegin());
    // A recording shorter than the word cannot be lined up with it, and the default figures of
    // -100 dB stand for a failed comparison.
    if (got.size() < word.size() || first > last) return {};
    // The lag at which the envelopes (square roots of the powers) agree best.
    std::size_t lag = 0;
    double best = -1.0;
    // Tries each position where the whole word fits into the recording. The root of the two
    // powers' product is the product of their envelopes; on a tie the earliest position wins.
    for (std::size_t shift = 0; shift + word.size() <= got.size(); ++shift) {
        double score = 0.0;
        for (std::size_t i = 0; i < word.size(); ++i) score += std::sqrt(word[i] * got[shift + i]);
        if (score > best) {
            best = score;
            lag = shift;
        }
    }
    const std::size_t length = last - first + 1;
    // The power gain from the clean word to the heard one over its sounding part. The small floor
    // keeps the division defined when that part is silent.
    const double level = sum_of(got, lag + first, length) / std::max(sum_of(word, first, length), 1e-14);
    const auto ratio_db = [&](std::size_t from, std::size_t count) {
        return power_to_db(sum_of(got, lag + from, count) / std::max(level * sum_of(word, from, count), 1e-14));
    };
    // 15 frames are 150 ms; a shorter word is compared over its whole length. With the last
    // sounding frame at 89, the ending covers frames 75 to 89.
    const std::size_t ending = std::min<std::size_t>(15, length);
    return {ratio_db(first, 3), ratio_db(last + 1 - ending, ending)};
}

// The callback uses the queue and the mutex through `this`. The stream is the last member
// declared, so it is destroyed first, while both still exist.
ClipPlayer::ClipPlayer(voice::AudioContext& context, const voice::AudioDevice& sink) {
    auto opened = context.open_output(
        sink, {48000, 1, voice::SampleFormat::F32},
        [this](void* samples, std::size_t frames) {
            auto* out = static_cast<float*>(samples);
            const std::lock_guard lock(mutex_);
            last_callback_ = Clock::now();
            for (std::size_t i = 0; i < frames; ++i) {
                // Silence follows once the queue has run out, so the stream keeps running between
                // clips. Dividing by 32768 maps -16384 to -0.5.
                out[i] = next_ < queued_.size() ? static_cast<float>(queued_[next_++] / 32768.0) : 0.0f;
            }
        },
        {});
    if (!opened) throw std::runtime_error(opened.error().message());
    stream_ = std::move(*opened);
}

Clock::time_point ClipPlayer::play(const std::vector<std::int16_t>& clip) {
    const std::lock_guard lock(mutex_);
    // Drops what has been played, so the queue holds just the samples still to come. Their length
    // gives the start of the new clip, which is why it is worked out before the clip is appended:
    // with one second left, it starts one second from now.
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
    const Clock::time_point start = std::max(Clock::now(), last_callback_) + seconds_of(queued_.size());
    queued_.insert(queued_.end(), clip.begin(), clip.end());
    return start;
}

bool ClipPlayer::done() {
    const std::lock_guard lock(mutex_);
    return next_ >= queued_.size();
}

MonitorRecorder::MonitorRecorder(voice::AudioContext& context, const voice::AudioDevice& monitor) {
    auto opened = context.open_input(
        monitor, {48000, 1, voice::SampleFormat::F32},
        [this](const void* samples, std::size_t frames) {
            const auto* in = static_cast<const float*>(samples);
            const std::lock_guard lock(mutex_);
            // A block arrives after it has been recorded, so its first sample is dated back by the
            // block's length. Later samples are placed by counting from there, at the nominal
            // rate.
            if (recorded_.empty()) first_ = Clock::now() - seconds_of(frames);
            recorded_.insert(recorded_.end(), in, in + frames);
        },
        {});
    if (!opened) throw std::runtime_error(opened.error().message());
    stream_ = std::move(*opened);
}

std::vector<float> MonitorRecorder::between(Clock::time_point from, Clock::duration length) {
    // Waits 100 ms beyond the span for its last blocks to arrive, and does so before taking the
    // lock, which the callback needs to store them.
    std::this_thread::sleep_until(from + length + 100ms);
    const std::lock_guard lock(mutex_);
    // A span that begins before the recording is read from its first sample, and one that runs
    // past the end is cut short. With nothing recorded `end` is 0, so the result is empty.
    const std::size_t begin = from > first_ ? samples_of(from - first_) : 0;
    const std::size_t end = std::min(recorded_.size(), begin + samples_of(length));
    if (begin >= end) return {};
    return {recorded_.begin() + static_cast<std::ptrdiff_t>(begin), recorded_.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Members are built in the order they are declared, and each needs the ones before it: daemon,
// context, devices, server, bridges, then players and recorders. The order of the names here fixes
// the indices below, so sinks[1] must stay the talker's microphone feed and monitors[0] the
// listener's speakers.
CleanVoiceRig::CleanVoiceRig()
    : pulse({"Listener Speakers", "Talker Mic Feed", "Listener Mic Feed", "Talker Speakers"}),
      context(context_on(pulse)),
      sinks(devices_of(*context, voice::DeviceKind::output)),
      monitors(devices_of(*context, voice::DeviceKind::input)),
      talker("talker", started(murmur)),
      listener("listener", murmur),
      talker_mouth(*context, sinks[1]),
      listener_mouth(*context, sinks[2]),
      listener_ears(*context, monitors[0]),
      talker_ears(*context, monitors[3]) {
    if (!talker.capture_runs() || !listener.capture_runs()) throw std::runtime_error("the bridges capture nothing");
    // The talker's input stays on the default source set in context_on; the listener's is moved to
    // its own feed, so neither bridge picks up the clips meant for the other.
    select(talker, "output", "Talker Speakers");
    select(listener, "input", "Monitor of Listener Mic Feed");
    // Just the talker is unmuted here. The listener's microphone is opened by measure_echo for as
    // long as it needs it.
    talker.client.post_json("/audio/settings", R"({"mute_input":false,"output_gate_open":true})");
    listener.client.post_json("/audio/settings", R"({"output_gate_open":true})");
    // Both in the session and talking through murmurd before anything is measured.
    eventually([&] { return talker.diag()["voice_packets_sent"].get<std::uint64_t>() > 50; }, 20s);
}

// The loopback reads the speakers' monitor, turned down; nothing else reads it meanwhile.
void CleanVoiceRig::open_echo_path(int delay_ms, int volume_percent) {
    const bool opened = pulse.pactl("set-source-volume sink0.monitor " + std::to_string(volume_percent) + "%") &&
                        pulse.pactl("load-module module-loopback source=sink0.monitor sink=sink2 latency_msec=" +
                                    std::to_string(delay_ms) + " source_dont_move=true sink_dont_move=true");
    if (!opened) throw std::runtime_error("no echo path");
    std::this_thread::sleep_for(1s);  // the loopback settles its latency
}

void CleanVoiceRig::close_echo_path() {
    // Unloading by name removes all loopback modules of this daemon. The monitor goes back to full
    // volume because listener_ears reads the same one, and its levels would otherwise stay turned
    // down.
    pulse.pactl("unload-module module-loopback");
    pulse.pactl("set-source-volume sink0.monitor 100%");
}

void CleanVoiceRig::processing(AudioBridge& bridge, const std::string& patch) {
    bridge.client.post_json("/audio/processing", patch);
}

NoiseFigures measure_noise(CleanVoiceRig& rig, bool with_clicks) {
    const VoicePath path{[&](const std::string& patch) { CleanVoiceRig::processing(rig.talker, patch); },
                         rig.talker_mouth, rig.listener_ears};
    return measure_noise(path, with_clicks);
}

NoiseFigures measure_noise(const VoicePath& path, bool with_clicks) {
    const auto speech = spoken("The quick brown fox jumps over the lazy dog by the river", -25.0);
    // The clip is 1.5 s of lead, the speech and 2.5 s of trail, with noise under all of it. The
    // lead gives the suppression noise alone to settle on; the trail is where the remaining noise
    // is measured.
    const std::size_t lead = samples_of(1500ms), trail = samples_of(2500ms);
    std::vector<std::int16_t> voice(lead, 0);
    voice.insert(voice.end(), speech.begin(), speech.end());
    voice.resize(voice.size() + trail, 0);
    auto noisy = mixed(voice, pink_noise(voice.size(), -30.0));  // 5 dB below the active speech
    if (with_clicks) noisy = mixed(noisy, key_clicks(noisy.size(), -18.0));

    NoiseFigures figures;
    // Both passes play the same samples, so the figures differ by the suppression and not by the
    // noise drawn.
    for (const bool suppress : {false, true}) {
        path.talker_processing(std::string(R"({"auto_gain":false,"noise_suppression":)") + (suppress ? "true" : "false") +
                               "}");
        std::this_thread::sleep_for(300ms);
        const Clock::time_point start = path.mouth.play(noisy);
        // The speech after the first 200 ms of it; the pause from 800 ms after it to near the end.
        const auto speech_heard = path.ears.between(start + seconds_of(lead) + 200ms, seconds_of(speech.size()) - 200ms);
        // The pause runs from 800 ms to 2200 ms after the speech, past its decay and 300 ms short
        // of the clip's end.
        const auto pause = path.ears.between(start + seconds_of(lead + speech.size()) + 800ms, seconds_of(trail) - 1100ms);
        const double floor = mean_square(std::span<const float>(pause));
        // Speech and noise are unrelated, so their powers add and the noise can be subtracted:
        // 0.005 heard over a floor of 0.001 leaves 0.004. The lower bound keeps the logarithm
        // defined when the noise is as strong as the rest.
        const double speech_power =
            std::max(mean_square(std::span<const float>(speech_heard)) - floor, 1e-14);
        (suppress ? figures.floor_on_db : figures.floor_off_db) = power_to_db(floor);
        (suppress ? figures.speech_on_db : figures.speech_off_db) = power_to_db(speech_power);
        let_it_through(path.mouth);
    }
    return figures;
}

EchoFigures measure_echo(CleanVoiceRig& rig) {
    const auto talker_words = spoken("Meet me at the old mill when the sun goes down tonight", -20.0);
    const auto listener_words = spoken("I will bring the lantern and the map of the caves", -20.0, "en+f3");
    // Automatic gain would raise a weak echo and so hide the difference the cancellation makes.
    CleanVoiceRig::processing(rig.listener, R"({"auto_gain":false})");
    rig.listener.client.post_json("/audio/settings", R"({"mute_input":false})");
    rig.open_echo_path();

    EchoFigures figures;
    // Played twice, so that enough speech is left to measure after the first 2 s, in which the
    // canceller adapts.
    const auto both_times = repeated(talker_words, 2);
    for (const bool cancel : {false, true}) {
        CleanVoiceRig::processing(rig.listener, std::string(R"({"echo_cancellation":)") + (cancel ? "true" : "false") + "}");
        std::this_thread::sleep_for(500ms);
        const Clock::time_point start = rig.talker_mouth.play(both_times);
        // From 2 s after the first word to the end, the talker hears nothing but the echo.
        const auto heard = rig.talker_ears.between(start + 2s, seconds_of(both_times.size()) - 2s + 300ms);
        (cancel ? figures.echo_on_db : figures.echo_off_db) = rms_db(std::span<const float>(heard));
        let_it_through(rig.talker_mouth);
    }

    // Both at once: the listener's voice as the talker hears it, with the echo path and without.
    for (const bool path : {true, false}) {
        // The pass with the echo path comes first, since it is already open, and closing it is
        // final. Echo cancellation is still on from the last pass above, so both figures are taken
        // with it.
        if (!path) rig.close_echo_path();
        std::this_thread::sleep_for(500ms);
        const Clock::time_point start = rig.listener_mouth.play(listener_words);
        // Queued right after the listener's clip, so the two overlap; the span below is timed by
        // the listener's start alone.
        rig.talker_mouth.play(talker_words);
        const auto heard = rig.talker_ears.between(start + 200ms, seconds_of(listener_words.size()));
        (path ? figures.double_talk_db : figures.without_path_db) = active_level(std::span<const float>(heard));
        let_it_through(rig.listener_mouth);
        let_it_through(rig.talker_mouth);
    }
    // Muted again as before the measurement. The listener's other settings stay as they are here,
    // with automatic gain off and echo cancellation on.
    rig.listener.client.post_json("/audio/settings", R"({"mute_input":true})");
    return figures;
}

LevelFigures measure_levels(CleanVoiceRig& rig) {
    // Sets both switches, since measure_noise leaves the talker's automatic gain off.
    CleanVoiceRig::processing(rig.talker, R"({"auto_gain":true,"noise_suppression":true})");
    LevelFigures figures;
    for (std::size_t row = 0; row < level_row_inputs.size(); ++row) {
        const auto words = spoken("One two three four, five six seven eight", level_row_inputs[row]);
        // The gain has found its level by the third time through.
        const Clock::time_point start = rig.talker_mouth.play(repeated(words, 3));
        // Skips two lengths of the sentence to reach the third time through, and runs 300 ms over
        // for the delay of the path.
        const auto heard = rig.listener_ears.between(start + 2 * seconds_of(words.size()), seconds_of(words.size()) + 300ms);
        figures.heard_db[row] = active_level(std::span<const float>(heard));
        // The peak is taken over all three times through, so an overshoot while the gain is still
        // settling counts too, and it is the largest of all rows. This span ends when the one
        // above does, so there is no further wait.
        for (const float sample : rig.listener_ears.between(start, 3 * seconds_of(words.size()) + 300ms)) {
            figures.peak = std::max(figures.peak, std::fabs(sample));
        }
        let_it_through(rig.talker_mouth);
    }
    return figures;
}

}  // namespace orvin::test
