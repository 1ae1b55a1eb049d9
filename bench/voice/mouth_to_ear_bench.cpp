// Mouth-to-ear delay through a real murmurd on PulseAudio virtual devices, between bridges and
// beside the real Mumble client on the same rig. Clicks are played into the talker's microphone
// feed; one recorder hears that feed directly, another the listener's speakers, and each click's
// delay is the time between the two onsets (both recorders read monitors of the same daemon, so
// their own delays cancel). Bridge rows: a fresh talk spurt (the talker's processing chain on, as
// it starts, then off, then on again), right after the listener's output gate was shut for 2 s
// and opened again, after BENCH_TALK_MINUTES (default 0: skipped) of continuous talk, and with
// 2 % datagram loss and +-20 ms jitter towards the listener, measured
// right after the link turns bad and again after BENCH_LOSS_SECONDS (default 60) of it: the
// listener's buffer settles only over that time. Then the client rows with the client's default
// settings: client to client, bridge to client, client to bridge (BENCH_CLIENT_ROWS=0 skips them).
#include "support/audio_bridge.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/real_mumble_client.hpp"
#include "support/udp_relay.hpp"
#include "voice/audio_engine.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvin::test::eventually;
namespace voice = orvin::voice;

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
struct Bridge : orvin::test::AudioBridge {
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
            if (speaker["buffered_ms"].is_number()) {
                return "  (listener buffers " + speaker["buffered_ms"].dump() + " ms, " + speaker["underruns"].dump() +
                       " underruns so far)";
            }
        }
        return "";
    }
};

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
        std::printf("%-40s no click heard\n", row);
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
    std::printf("%-40s p50 %6.1f ms  p95 %6.1f ms  (%zu clicks, %zu lost)%s\n", row, at(0.5), at(0.95), values.size(), lost,
                note.c_str());
}

std::vector<double> measure(OnsetRecorder& direct, OnsetRecorder& heard) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(600ms * clicks_per_row + 1s);
    return delays(direct, heard, start);
}

// The real client as a talker (the microphone feed in, its speakers a sink nobody hears) or as a
// listener (a silent sink's monitor in, the bench speakers out).
orvin::test::RealClientOptions client_talker(const std::string& name) { return {name, "sink1.monitor", "sink2", {}}; }
orvin::test::RealClientOptions client_listener(const std::string& name) { return {name, "sink3.monitor", "sink0", {}}; }

void client_rows(OnsetRecorder& direct, OnsetRecorder& heard, const orvin::test::MurmurServer& murmur) {
    const orvin::test::VirtualDisplay display;
    {
        const orvin::test::RealMumbleClient talker(murmur, display, client_talker("client-talker"));
        const orvin::test::RealMumbleClient listener(murmur, display, client_listener("client-listener"));
        std::this_thread::sleep_for(2s);
        print_row("client -> client (defaults)", measure(direct, heard));
    }
    {
        Bridge talker("bridge-talker", murmur);
        talker.talk();
        const orvin::test::RealMumbleClient listener(murmur, display, client_listener("client-listener"));
        std::this_thread::sleep_for(2s);
        print_row("bridge -> client (defaults)", measure(direct, heard));
    }
    {
        Bridge listener("bridge-listener", murmur);
        listener.listen();
        const orvin::test::RealMumbleClient talker(murmur, display, client_talker("client-talker"));
        std::this_thread::sleep_for(2s);
        print_row("client (defaults) -> bridge", measure(direct, heard));
    }
}

}  // namespace

int main() {
    // Sink 0: the listener's speakers (every bridge's default output). Sink 1: the talker's
    // microphone feed. Sinks 2 and 3: a client talker's speakers and a client listener's silence.
    orvin::test::PulseServer pulse{{"Bench Speakers", "Bench Mic Feed", "Client Talker Speakers", "Silence"}};
    pulse.pactl("set-default-source sink1.monitor");
    auto context = *voice::AudioContext::create("orvin-bench");
    const auto sinks = *context->devices(voice::DeviceKind::output);
    const auto monitors = *context->devices(voice::DeviceKind::input);
    OnsetRecorder direct(*context, monitors[1]);
    OnsetRecorder heard(*context, monitors[0]);
    const ClickSource clicks(*context, sinks[1]);

    orvin::test::MurmurServer murmur;
    murmur.start();
    {
        orvin::test::UdpRelay relay(murmur.port());  // the listener's link, impaired for the last row
        Bridge talker("talker", murmur);
        Bridge listener("listener", murmur, relay.port());
        talker.talk();
        listener.listen();
        std::this_thread::sleep_for(2s);
        print_row("bridge -> bridge, fresh spurt", measure(direct, heard), listener.buffered());
        // The talker's processing chain (on as it starts) off, for what it adds; then on again.
        talker.client.post_json("/audio/processing",
                                R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
        std::this_thread::sleep_for(1s);
        print_row("  the same, talker's chain off", measure(direct, heard), listener.buffered());
        talker.client.post_json("/audio/processing",
                                R"({"noise_suppression":true,"echo_cancellation":true,"auto_gain":true})");
        std::this_thread::sleep_for(1s);
        print_row("  and on again", measure(direct, heard), listener.buffered());

        listener.client.post_json("/audio/settings", R"({"output_gate_open":false})");
        std::this_thread::sleep_for(2s);
        listener.listen();
        print_row("bridge -> bridge, after 2 s gate cycle", measure(direct, heard), listener.buffered());

        const char* minutes = std::getenv("BENCH_TALK_MINUTES");
        if (minutes != nullptr && std::atoi(minutes) > 0) {
            std::this_thread::sleep_for(std::chrono::minutes(std::atoi(minutes)));
            const std::string row = "bridge -> bridge, after " + std::string(minutes) + " min";
            print_row(row.c_str(), measure(direct, heard), listener.buffered());
        }

        relay.impair_to_client(0.02, 20ms);
        std::this_thread::sleep_for(2s);
        print_row("bridge -> bridge, 2 % loss, +-20 ms", measure(direct, heard), listener.buffered());
        const char* loss_seconds = std::getenv("BENCH_LOSS_SECONDS");
        const int lossy = loss_seconds != nullptr ? std::atoi(loss_seconds) : 60;
        if (lossy > 0) {
            std::this_thread::sleep_for(std::chrono::seconds(lossy));
            const std::string row = "  the same, after " + std::to_string(lossy) + " s of it";
            print_row(row.c_str(), measure(direct, heard), listener.buffered());
        }
    }
    const char* client = std::getenv("BENCH_CLIENT_ROWS");
    if (client == nullptr || std::string(client) != "0") client_rows(direct, heard, murmur);
    return 0;
}
