// Mouth-to-ear delay through a real murmurd on PulseAudio virtual devices, between bridges and
// beside the real Mumble client on the same rig. Clicks are played into the talker's microphone
// feed; one recorder hears that feed directly, another the listener's speakers, and each click's
// delay is the time between the two onsets (both recorders read monitors of the same daemon, so
// their own delays cancel). Every row says how often the listener ran out of a speaker's audio
// while it was measured.
//
// Bridge rows: a fresh talk spurt (the talker's processing chain on, as it starts, then off, then
// on again; then the talker's capture period in use), right after the listener's output gate was
// shut for 2 s and opened again, after BENCH_TALK_MINUTES (default 0: skipped) of continuous talk,
// and with the listener's link impaired: 2 % datagram loss and +-20 ms jitter, right after the link
// turns bad and again after BENCH_LOSS_SECONDS (default 60) of it; then 5 % and 10 % random loss
// and bursts of three lost datagrams, each with the missing frames the listener rebuilt from the
// next packet's redundancy and those it concealed. For each of the last three a spoken recording
// goes the same way to two more listeners that keep what their receive path decoded, one behind a
// link impaired alike and one on a clean link: the mean log-spectral distance (0 to 8 kHz) of the
// lossy reception from the clean one over voiced frames, with the redundancy and with the decoder's
// concealment of the same lost packets. Then the client rows (BENCH_CLIENT_ROWS=0 skips them):
// client to client, bridge to client and client to bridge, with the client's default settings and
// with its lowest-latency ones.
#include "support/audio_bridge.hpp"
#include "support/child_process.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "support/real_mumble_client.hpp"
#include "support/recording_listener.hpp"
#include "support/tone_source.hpp"
#include "support/udp_relay.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"
#include "dsp/opus_handles.hpp"
#include "dsp/samples.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvin::test::eventually;
namespace voice = orvin::voice;
namespace test = orvin::test;

constexpr double rate = 48000.0;
constexpr int clicks_per_row = 8;

// A 5 ms burst every 600 ms, silence otherwise.
class ClickSource {
public:
    ClickSource(voice::AudioContext& context, const voice::AudioDevice& sink) {
        auto opened = context.open_output(
            sink, {48000, 1, voice::SampleFormat::F32},
            [this](void* samples, std::size_t frames) {
                auto* out = static_cast<float*>(samples);
                for (std::size_t i = 0; i < frames; ++i, ++n_) {
                    const std::uint64_t phase = n_ % 28800;
                    out[i] = phase < 240 ? static_cast<float>(0.6 * std::sin(2 * 3.14159265 * 2000.0 * static_cast<double>(phase) / rate)) : 0.0f;
                }
            },
            {});
        if (!opened) throw std::runtime_error(opened.error().message());
        stream_ = std::move(*opened);
    }

private:
    std::uint64_t n_ = 0;
    std::unique_ptr<voice::AudioStream> stream_;
};

// The times at which clicks begin on a monitor: the first sample above -26 dBFS after 200 ms
// below it, timed by the arrival of its block.
class OnsetRecorder {
public:
    OnsetRecorder(voice::AudioContext& context, const voice::AudioDevice& monitor) {
        auto opened = context.open_input(
            monitor, {48000, 1, voice::SampleFormat::F32},
            [this](const void* samples, std::size_t frames) {
                const auto arrived = Clock::now();
                const auto* in = static_cast<const float*>(samples);
                const std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < frames; ++i) {
                    const float level = std::fabs(in[i]);
                    if (level > 0.05f && quiet_ >= 9600) {
                        const auto before_end = std::chrono::duration<double>(static_cast<double>(frames - i) / rate);
                        onsets_.push_back(arrived - std::chrono::duration_cast<Clock::duration>(before_end));
                    }
                    quiet_ = level < 0.05f ? quiet_ + 1 : 0;
                }
            },
            {});
        if (!opened) throw std::runtime_error(opened.error().message());
        stream_ = std::move(*opened);
    }
    std::vector<Clock::time_point> onsets_since(Clock::time_point start) {
        const std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> found;
        for (const auto onset : onsets_) {
            if (onset >= start) found.push_back(onset);
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::size_t quiet_ = 0;
    std::vector<Clock::time_point> onsets_;
    std::unique_ptr<voice::AudioStream> stream_;
};

// A bridge on the default devices: the speakers sink and the microphone feed's monitor.
struct Bridge : test::AudioBridge {
    using AudioBridge::AudioBridge;
    void talk() {
        capture_runs();
        client.post_json("/audio/settings", R"({"mute_input":false})");
    }
    void listen() { client.post_json("/audio/settings", R"({"output_gate_open":true})"); }
    // What the mixer holds of the first speaker, as /audio/speakers reports it.
    std::string buffered() {
        const auto speakers = nlohmann::json::parse(client.get("/audio/speakers").body)["speakers"];
        for (const auto& speaker : speakers) {
            if (speaker["buffered_ms"].is_number()) return ", buffers " + speaker["buffered_ms"].dump() + " ms";
        }
        return "";
    }
};

// Counters of /audio/diag at the start of a row, to tell what the row added.
struct Counters {
    std::uint64_t underruns = 0, rebuilt = 0, concealed = 0;
};

Counters counters_of(test::AudioBridge& listener) {
    const auto diag = listener.diag();
    return {diag["audio_underruns"].get<std::uint64_t>(), diag["audio_frames_rebuilt"].get<std::uint64_t>(),
            diag["audio_frames_concealed"].get<std::uint64_t>()};
}

// Each direct click matched with the first click heard within 2 s after it, in milliseconds.
std::vector<double> delays(OnsetRecorder& direct, OnsetRecorder& heard, Clock::time_point start) {
    const auto sent = direct.onsets_since(start);
    const auto received = heard.onsets_since(start);
    std::vector<double> found;
    for (const auto click : sent) {
        const auto match = std::find_if(received.begin(), received.end(), [&](auto t) { return t >= click; });
        if (match != received.end() && *match - click < 2s) {
            found.push_back(std::chrono::duration<double, std::milli>(*match - click).count());
        }
    }
    return found;
}

void print_row(const char* row, std::vector<double> values, const std::string& note = "") {
    if (values.empty()) {
        std::printf("%-40s no click heard%s\n", row, note.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    // A click lost on the way (or concealed below the onset level) is matched with the next one
    // heard, a click period or more later than the others: counted apart, not as a delay.
    const double median = values[values.size() / 2];
    const auto lost_from = std::upper_bound(values.begin(), values.end(), median + 300.0);
    const std::size_t lost = static_cast<std::size_t>(values.end() - lost_from);
    values.erase(lost_from, values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))]; };
    std::printf("%-40s p50 %6.1f ms  p95 %6.1f ms  (%zu clicks, %zu lost%s)\n", row, at(0.5), at(0.95), values.size(), lost,
                note.c_str());
    std::fflush(stdout);
}

std::vector<double> measure(OnsetRecorder& direct, OnsetRecorder& heard) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(600ms * clicks_per_row + 1s);
    return delays(direct, heard, start);
}

// A row measured at a bridge listener, with its underruns (and its missing frames) in the row.
void bridge_row(const char* row, OnsetRecorder& direct, OnsetRecorder& heard, Bridge& listener, bool lossy = false) {
    const Counters before = counters_of(listener);
    const auto values = measure(direct, heard);
    const Counters after = counters_of(listener);
    std::string note = ", " + std::to_string(after.underruns - before.underruns) + " underruns" + listener.buffered();
    if (lossy) {
        note += ", missing frames: " + std::to_string(after.rebuilt - before.rebuilt) + " rebuilt, " +
                std::to_string(after.concealed - before.concealed) + " concealed";
    }
    print_row(row, values, note);
}

// The spoken recording the speech rows play, at 48 kHz: espeak-ng's voice through sox.
std::vector<float> spoken_recording() {
    const test::TempFolder folder("orvin-speech");
    const auto wav = folder.path() / "speech.wav";
    const auto raw = folder.path() / "speech.raw";
    const std::string text =
        "The quick brown fox jumps over the lazy dog. Proximity voice lets players hear each other louder when "
        "they stand close together, and softer as they walk away. Meet me by the old mill at the eastern bridge.";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"espeak-ng", "-w", wav.string(), text},
          std::vector<std::string>{"sox", wav.string(), "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", raw.string()}}) {
        test::ChildProcess step(command);
        while (step.running()) std::this_thread::sleep_for(20ms);
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample * 0.7f);
    return samples;
}

// Log power spectra of a 10 ms frame, Hann-windowed into 512 points, 0 to 8 kHz.
std::vector<double> spectrum(const std::vector<std::int16_t>& frame) {
    constexpr std::size_t size = 512;
    std::vector<std::complex<double>> a(size);
    for (std::size_t i = 0; i < frame.size() && i < size; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(frame.size() - 1));
        a[i] = window * frame[i] / 32768.0;
    }
    for (std::size_t i = 1, j = 0; i < size; ++i) {  // bit-reversed order, then butterflies
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(length));
        for (std::size_t i = 0; i < size; i += length) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < length / 2; ++k, w *= turn) {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
    std::vector<double> bands;
    const std::size_t top = size * 8000 / 48000;
    for (std::size_t k = 1; k <= top; ++k) bands.push_back(10.0 * std::log10(std::norm(a[k]) + 1e-10));
    return bands;
}

double log_spectral_distance(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& heard) {
    const auto a = spectrum(reference);
    const auto b = spectrum(heard);
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

bool voiced(const std::vector<std::int16_t>& frame) {
    double energy = 0;
    for (const auto s : frame) energy += static_cast<double>(s) * s;
    return std::sqrt(energy / static_cast<double>(frame.size())) > 0.01 * 32768.0;
}

// The speech row of an impairment: two recording listeners, the lossy one behind `relay`.
void speech_row(const char* row, test::RecordingListener& clean, test::RecordingListener& lossy) {
    const test::Heard all = clean.heard();
    const test::Heard some = lossy.heard();
    if (some.packets.size() < 100) {
        std::printf("%-40s too little speech heard\n", row);
        return;
    }
    const std::uint64_t first = some.packets.begin()->first;
    const std::uint64_t last = some.packets.rbegin()->first;
    const auto lost = test::missed(all, some);
    const test::Frames reference = test::decode_afresh(all.packets, first, last);
    const test::Frames concealed = test::decode_afresh(all.packets, first, last, lost);
    double with = 0, without = 0, near_with = 0, near_without = 0;
    std::size_t frames = 0, near = 0;
    for (std::uint64_t seq = first; seq <= last; ++seq) {
        const auto heard = some.frames.find(seq);
        if (heard == some.frames.end() || !voiced(reference.at(seq))) continue;
        const double a = log_spectral_distance(reference.at(seq), heard->second);
        const double b = log_spectral_distance(reference.at(seq), concealed.at(seq));
        with += a;
        without += b;
        ++frames;
        if (lost.contains(seq) || lost.contains(seq - 1) || lost.contains(seq - 2)) {
            near_with += a;
            near_without += b;
            ++near;
        }
    }
    // Single losses (neither neighbour lost) whose next packet carried the copy to rebuild them.
    std::size_t singles = 0, coverable = 0;
    for (const std::uint64_t seq : lost) {
        if (lost.contains(seq - 1) || lost.contains(seq + 1)) continue;
        ++singles;
        const auto next = all.packets.find(seq + 1);
        if (next != all.packets.end() && voice::redundant_frames(next->second) > 0) ++coverable;
    }
    const auto diag = lossy.diag();
    std::printf("%-40s log-spectral distance over %zu voiced frames: %.2f dB with redundancy, %.2f dB concealed; "
                "over the %zu at and after %zu losses: %.2f dB, %.2f dB; missing frames %s rebuilt, %s concealed; "
                "%zu single losses, %.0f %% with the copy in the next packet\n",
                row, frames, with / static_cast<double>(frames), without / static_cast<double>(frames), near, lost.size(),
                near == 0 ? 0.0 : near_with / static_cast<double>(near), near == 0 ? 0.0 : near_without / static_cast<double>(near),
                diag["audio_frames_rebuilt"].dump().c_str(), diag["audio_frames_concealed"].dump().c_str(), singles,
                singles == 0 ? 0.0 : 100.0 * static_cast<double>(coverable) / static_cast<double>(singles));
    std::fflush(stdout);
}

// The real client as a talker (the microphone feed in, its speakers a sink nobody hears) or as a
// listener (a silent sink's monitor in, the bench speakers out), with its defaults or with its
// lowest latency: 10 ms packets, the smallest jitter buffer, the shortest output delay.
test::MumbleSettings client_settings(bool lowest) {
    if (!lowest) return {};
    return {{"net", {{"framesperpacket", "1"}, {"jitterbuffer", "0"}}}, {"audio", {{"outputdelay", "1"}}}};
}
test::RealClientOptions client_talker(const std::string& name, bool lowest) {
    return {name, "sink1.monitor", "sink2", client_settings(lowest)};
}
test::RealClientOptions client_listener(const std::string& name, bool lowest) {
    return {name, "sink3.monitor", "sink0", client_settings(lowest)};
}

void client_rows(OnsetRecorder& direct, OnsetRecorder& heard, const test::MurmurServer& murmur) {
    const test::VirtualDisplay display;
    for (const bool lowest : {false, true}) {
        const std::string settings = lowest ? "lowest latency" : "defaults";
        {
            const test::RealMumbleClient talker(murmur, display, client_talker("client-talker", lowest));
            const test::RealMumbleClient listener(murmur, display, client_listener("client-listener", lowest));
            std::this_thread::sleep_for(2s);
            print_row(("client -> client (" + settings + ")").c_str(), measure(direct, heard));
        }
        {
            Bridge talker("bridge-talker", murmur);
            talker.talk();
            const test::RealMumbleClient listener(murmur, display, client_listener("client-listener", lowest));
            std::this_thread::sleep_for(2s);
            print_row(("bridge -> client (" + settings + ")").c_str(), measure(direct, heard));
        }
        {
            Bridge listener("bridge-listener", murmur);
            listener.listen();
            const test::RealMumbleClient talker(murmur, display, client_talker("client-talker", lowest));
            std::this_thread::sleep_for(2s);
            bridge_row(("client (" + settings + ") -> bridge").c_str(), direct, heard, listener);
        }
    }
}

// An impairment of the listeners' links, as the relays apply it.
struct Impairment {
    const char* name;
    double loss;
    std::chrono::microseconds jitter;
    std::uint64_t burst;
};

void impair(test::UdpRelay& relay, const Impairment& impairment) {
    relay.impair_to_client(impairment.loss, impairment.jitter, impairment.burst);
}

}  // namespace

int main() {
    // Sink 0: the listener's speakers (every bridge's default output). Sink 1: the talker's
    // microphone feed. Sinks 2 and 3: a client talker's speakers and a client listener's silence.
    test::PulseServer pulse{{"Bench Speakers", "Bench Mic Feed", "Client Talker Speakers", "Silence"}};
    pulse.pactl("set-default-source sink1.monitor");
    auto context = *voice::AudioContext::create("orvin-bench");
    const auto sinks = *context->devices(voice::DeviceKind::output);
    const auto monitors = *context->devices(voice::DeviceKind::input);
    OnsetRecorder direct(*context, monitors[1]);
    OnsetRecorder heard(*context, monitors[0]);
    std::optional<ClickSource> clicks(std::in_place, *context, sinks[1]);
    const std::vector<float> speech = spoken_recording();

    test::MurmurServer murmur;
    murmur.start();
    {
        test::UdpRelay relay(murmur.port());  // the listener's link, impaired for the loss rows
        Bridge talker("talker", murmur);
        Bridge listener("listener", murmur, relay.port());
        talker.talk();
        listener.listen();
        std::this_thread::sleep_for(2s);
        bridge_row("bridge -> bridge, fresh spurt", direct, heard, listener);
        // The talker's processing chain (on as it starts) off, for what it adds; then on again.
        talker.client.post_json("/audio/processing",
                                R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
        std::this_thread::sleep_for(1s);
        bridge_row("  the same, talker's chain off", direct, heard, listener);
        talker.client.post_json("/audio/processing",
                                R"({"noise_suppression":true,"echo_cancellation":true,"auto_gain":true})");
        std::this_thread::sleep_for(1s);
        bridge_row("  and on again", direct, heard, listener);
        std::printf("  talker's capture period in use: %s ms\n", talker.diag()["capture_period_ms"].dump().c_str());

        listener.client.post_json("/audio/settings", R"({"output_gate_open":false})");
        std::this_thread::sleep_for(2s);
        listener.listen();
        bridge_row("bridge -> bridge, after 2 s gate cycle", direct, heard, listener);

        const char* minutes = std::getenv("BENCH_TALK_MINUTES");
        if (minutes != nullptr && std::atoi(minutes) > 0) {
            const Counters before = counters_of(listener);
            std::this_thread::sleep_for(std::chrono::minutes(std::atoi(minutes)));
            const std::string row = "bridge -> bridge, after " + std::string(minutes) + " min";
            bridge_row(row.c_str(), direct, heard, listener);
            std::printf("  (%llu underruns in those minutes)\n",
                        static_cast<unsigned long long>(counters_of(listener).underruns - before.underruns));
        }

        relay.impair_to_client(0.02, 20ms);
        std::this_thread::sleep_for(2s);
        bridge_row("bridge -> bridge, 2 % loss, +-20 ms", direct, heard, listener, true);
        const char* loss_seconds = std::getenv("BENCH_LOSS_SECONDS");
        const int lossy = loss_seconds != nullptr ? std::atoi(loss_seconds) : 60;
        if (lossy > 0) {
            std::this_thread::sleep_for(std::chrono::seconds(lossy));
            const std::string row = "  the same, after " + std::to_string(lossy) + " s of it";
            bridge_row(row.c_str(), direct, heard, listener, true);
        }

        // Listeners that keep what their receive path made of a spoken recording: one behind a
        // relay impaired like the listener's link, one on a clean link.
        test::UdpRelay speech_relay(murmur.port());
        test::RecordingListener clean("clean-ear", murmur.port(), murmur.cert_sha256());
        for (const Impairment impairment : {Impairment{"5 % loss", 0.05, 0us, 1}, Impairment{"10 % loss", 0.10, 0us, 1},
                                            Impairment{"bursts of 3 lost, 6 %", 0.02, 0us, 3}}) {
            impair(relay, impairment);
            std::this_thread::sleep_for(2s);
            bridge_row(("bridge -> bridge, " + std::string(impairment.name)).c_str(), direct, heard, listener, true);

            clicks.reset();
            {
                const test::LoopSource voice(*context, sinks[1], speech);
                test::RecordingListener ear("lossy-ear", speech_relay.port(), murmur.cert_sha256());
                eventually([&] { return ear.diag()["voice_transport"] == "udp"; });
                impair(speech_relay, impairment);
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    static_cast<long>(1000.0 * static_cast<double>(speech.size()) / rate) + 500));
                speech_row(("  speech through " + std::string(impairment.name)).c_str(), clean, ear);
                impair(speech_relay, Impairment{"", 0.0, 0us, 1});
            }
            clicks.emplace(*context, sinks[1]);
        }
    }
    const char* client = std::getenv("BENCH_CLIENT_ROWS");
    if (client == nullptr || std::string(client) != "0") client_rows(direct, heard, murmur);
    return 0;
}
