// Mouth-to-ear delay between two bridges through a real murmurd on PulseAudio virtual devices.
// Clicks are played into the talker's microphone feed; one recorder hears that feed directly,
// another the listener's speakers, and each click's delay is the time between the two onsets
// (both recorders read monitors of the same daemon, so their own delays cancel). Rows: a fresh
// talk spurt, right after the listener's output gate was shut for 2 s and opened again, and
// after BENCH_TALK_MINUTES (default 0: skipped) of continuous talk.
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "support/test_bridge.hpp"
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

struct Bridge {
    Bridge(const std::string& user, const orvin::test::MurmurServer& murmur) : bridge(user), client(bridge.port()) {
        auto engine = std::make_shared<voice::AudioEngine>(bridge.io().get_executor(), bridge.blocking_executor(),
                                                           voice::AudioContext::create("orvin-" + user), bridge.state());
        bridge.state().device_lister = engine;
        bridge.start_session({"127.0.0.1", murmur.port(), user, murmur.cert_sha256(), {}}, engine);
    }
    orvin::test::TestBridge bridge;
    orvin::test::HttpClient client;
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

void print_row(const char* row, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-34s no click heard\n", row);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))]; };
    std::printf("%-34s p50 %6.1f ms  p95 %6.1f ms  (%zu clicks)\n", row, at(0.5), at(0.95), values.size());
}

std::vector<double> measure(OnsetRecorder& direct, OnsetRecorder& heard) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(600ms * clicks_per_row + 1s);
    return delays(direct, heard, start);
}

}  // namespace

int main() {
    // Sink 0: the listener's speakers (every bridge's default output). Sink 1: the talker's microphone feed.
    orvin::test::PulseServer pulse{{"Bench Speakers", "Bench Mic Feed"}};
    pulse.pactl("set-default-source sink1.monitor");
    auto context = *voice::AudioContext::create("orvin-bench");
    const auto sinks = *context->devices(voice::DeviceKind::output);
    const auto monitors = *context->devices(voice::DeviceKind::input);
    OnsetRecorder direct(*context, monitors[1]);
    OnsetRecorder heard(*context, monitors[0]);

    orvin::test::MurmurServer murmur;
    murmur.start();
    Bridge talker("talker", murmur);
    Bridge listener("listener", murmur);
    eventually([&] { return nlohmann::json::parse(talker.client.get("/audio/diag").body)["capture_ok"] == true; });
    listener.client.post_json("/audio/settings", R"({"output_gate_open":true})");
    talker.client.post_json("/audio/settings", R"({"mute_input":false})");
    std::this_thread::sleep_for(1s);

    const ClickSource clicks(*context, sinks[1]);
    std::this_thread::sleep_for(1s);
    print_row("bridge -> bridge, fresh spurt", measure(direct, heard));

    listener.client.post_json("/audio/settings", R"({"output_gate_open":false})");
    std::this_thread::sleep_for(2s);
    listener.client.post_json("/audio/settings", R"({"output_gate_open":true})");
    print_row("bridge -> bridge, after 2 s gate cycle", measure(direct, heard));

    const char* minutes = std::getenv("BENCH_TALK_MINUTES");
    if (minutes != nullptr && std::atoi(minutes) > 0) {
        std::this_thread::sleep_for(std::chrono::minutes(std::atoi(minutes)));
        const std::string row = "bridge -> bridge, after " + std::string(minutes) + " min";
        print_row(row.c_str(), measure(direct, heard));
    }
    return 0;
}
