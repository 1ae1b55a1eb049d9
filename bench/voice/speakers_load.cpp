// Prints the process's CPU and memory while 1 and then 16 remote speakers talk: each sends a
// 10 ms Opus packet every 10 ms, which is decoded, mixed by position and played on a real
// (virtual PulseAudio) output stream. BENCH_SECONDS (default 10) sets each span.
#include "live_bench.hpp"
#include "support/process_figures.hpp"
#include "support/pulse_server.hpp"
#include "devices/device_streams.hpp"
#include "dsp/opus_handles.hpp"
#include "playback/voice_receive.hpp"

#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

namespace {
using namespace orvin;
using namespace std::chrono_literals;

// 100 encoded 10 ms frames of a tone, sent in a loop by every speaker.
std::vector<std::vector<std::uint8_t>> encoded_second() {
    auto encoder = voice::make_voice_encoder();
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::int16_t> pcm(480);
    std::vector<unsigned char> packet(4000);
    for (int f = 0; f < 100; ++f) {
        for (int i = 0; i < 480; ++i) {
            // The index f * 480 + i counts samples across the whole second, so the sine runs on
            // from frame to frame. At 300 Hz it makes exactly 300 turns in 48000 samples, so frame
            // 99 leads back into frame 0 without a jump.
            pcm[i] = static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 300 * (f * 480 + i) / 48000.0));
        }
        const int bytes = opus_encode(encoder->get(), pcm.data(), 480, packet.data(), 4000);
        frames.emplace_back(packet.begin(), packet.begin() + bytes);
    }
    return frames;
}

// Works in ticks of 10 ms: 10 seconds with 16 speakers make 1000 ticks and 16000 calls of
// receive_voice. The load is CPU time over the nominal span, so 0.5 CPU seconds in 10 s print as
// 5.00%.
void talk(int speakers, int seconds, voice::VoiceReceiveState& receive, const mumble_client::SessionTables& tables,
          voice::Mixer& mixer, const std::vector<std::vector<std::uint8_t>>& frames) {
    const double start_cpu = test::cpu_seconds();
    auto next = std::chrono::steady_clock::now();
    // Kept from one call to the next: after a 10 s run with numbers 0 to 999 the second starts at
    // 1000, so session 1, which talks in both, never goes back to an earlier number.
    static std::uint64_t seq = 0;
    for (int tick = 0; tick < seconds * 100; ++tick, ++seq) {
        for (int s = 0; s < speakers; ++s) {
            // Steps of 0.4 radians on a circle of radius 200. The sixteenth speaker is at 6.0
            // radians, short of a full turn (about 6.28), so no two share a place.
            const float angle = static_cast<float>(s) * 0.4f;
            transport::VoiceAudio packet{
                .target = 0, .session_id = static_cast<std::uint32_t>(s + 1), .seq_num = seq,
                .payload = transport::OpusPayload{frames[seq % frames.size()], false},
                .position_info = transport::position_info_bytes({200 * std::cos(angle), 200 * std::sin(angle), 0})};
            (void)voice::receive_voice(packet, voice::VoiceStream::positional, receive, tables, &mixer);
        }
        // The deadline advances from the previous deadline, not from the current time, so the work
        // in a tick does not stretch the span. After a late tick the next sleeps return at once
        // until the schedule is met again.
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    const double cpu = test::cpu_seconds() - start_cpu;
    std::printf("%2d speaker(s): %.3f CPU s in %d s (%.2f%% of one core), resident memory %s\n", speakers, cpu, seconds,
                100.0 * cpu / seconds, test::resident_memory().c_str());
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(10);
    test::PulseServer pulse{{"Orvin Bench Speakers"}};
    auto context = voice::AudioContext::create("orvin-bench");
    if (!context) return 1;
    auto settings = std::make_shared<Guarded<state::AudioSettings>>(state::AudioSettings{.output_gate_open = true});
    auto mixer = std::make_shared<voice::Mixer>(
        std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0}),
        std::make_shared<Guarded<std::string>>("unknown"));
    auto playback = voice::open_playback(**context, std::nullopt, settings, mixer);
    if (!playback) {
        std::printf("no playback: %s\n", playback.error().message().c_str());
        return 1;
    }
    mumble_client::SessionTables tables{std::make_shared<Guarded<std::map<std::uint32_t, std::string>>>(),
                                        std::make_shared<Guarded<std::map<std::string, float>>>(),
                                        std::make_shared<Guarded<std::map<std::string, std::string>>>()};
    const auto frames = encoded_second();
    std::this_thread::sleep_for(1s);
    for (int speakers : {1, 16}) {
        // The receive state is new for each run, while the mixer and the open stream carry over.
        voice::VoiceReceiveState receive;
        talk(speakers, seconds, receive, tables, *mixer, frames);
    }
    return 0;
}
