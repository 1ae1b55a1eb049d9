// Cost of the audio engine's hot paths: one 10 ms mixing pass for 1, 16 and 64 speakers, placed
// by their own claims and by a fresh game report of 512 players, and Opus encoding and decoding
// of one 10 ms frame.
#include "playback/mixer.hpp"
#include "dsp/opus_handles.hpp"
#include "playback/voice_receive.hpp"
#include "playback/mix_pass.hpp"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {
using namespace orvin;

// Times one 480-sample mixing pass as the number of speakers grows, and the Opus encoding and
// decoding of a single frame. The three benchmarks share this generated signal, the sum of a 220
// Hz and a 1330 Hz sine at 48 kHz, whose peak of at most 8000 + 3000 = 11000 fits in 16 bits. The
// mixer's input is refilled inside the loop with the clock stopped, while the codec runs prepare
// theirs once beforehand.
std::vector<std::int16_t> speech_like(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        out[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                           3000 * std::sin(2 * std::numbers::pi * 1330 * t));
    }
    return out;
}

void BM_MixBlock(benchmark::State& state) {
    const auto speakers = static_cast<std::uint32_t>(state.range(0));
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0.3f});
    voice::Mixer mixer(listener, std::make_shared<Guarded<std::string>>("Riverwood"));
    const auto audio = speech_like(4800);
    voice::MixBuffers buffers;
    for (auto _ : state) {
        state.PauseTiming();
        // Every speaker has 100 ms buffered, each at its own place around the listener.
        for (std::uint32_t s = 0; s < speakers; ++s) {
            // Steps of 0.7 radians on a circle of radius 300 put speaker 0 at (300, 0) and speaker
            // 1 near (229, 193). Speaker 9, at 6.3 radians, is just past a full turn, so it lands
            // close to speaker 0 but not on it.
            const float angle = static_cast<float>(s) * 0.7f;
            voice::push_speaker_audio(mixer, s, audio,
                                      {transport::VoicePosition{300 * std::cos(angle), 300 * std::sin(angle), 0},
                                       2100.0f, std::string("Riverwood")});
        }
        state.ResumeTiming();
        voice::mix_block(mixer, 480, buffers);
        benchmark::DoNotOptimize(buffers.block);
    }
}
BENCHMARK(BM_MixBlock)->Arg(1)->Arg(16)->Arg(64);

// As BM_MixBlock, each speaker named, with a report of 512 players (the speakers among them)
// that stays fresh; the second argument chooses who places them: 0 their own claims, 1 the game.
void BM_MixBlockPlaced(benchmark::State& state) {
    const auto speakers = static_cast<std::uint32_t>(state.range(0));
    const auto source = state.range(1) == 0 ? state::PositionSource::speaker : state::PositionSource::game;
    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0.3f});
    auto report = std::make_shared<state::GameReport>();
    for (std::uint32_t p = 0; p < state::max_game_players; ++p) {
        const float angle = static_cast<float>(p) * 0.7f;
        report->players.emplace("player " + std::to_string(p),
                                state::GamePlace{250 * std::cos(angle), 250 * std::sin(angle), 0, "Riverwood"});
    }
    // Received now and again before each pass, so that it never goes stale.
    auto positions = std::make_shared<Guarded<state::GamePositions>>(state::GamePositions{source, report});
    voice::Mixer mixer(listener, std::make_shared<Guarded<std::string>>("Riverwood"), nullptr, nullptr,
                       voice::MixerSpatial{}, positions);
    const auto audio = speech_like(4800);
    voice::MixBuffers buffers;
    for (auto _ : state) {
        state.PauseTiming();
        report->received = clock::Monotonic::now();
        for (std::uint32_t s = 0; s < speakers; ++s) {
            const float angle = static_cast<float>(s) * 0.7f;
            voice::push_speaker_audio(mixer, s, audio,
                                      {transport::VoicePosition{300 * std::cos(angle), 300 * std::sin(angle), 0},
                                       2100.0f, std::string("Riverwood"), "player " + std::to_string(s)});
        }
        state.ResumeTiming();
        voice::mix_block(mixer, 480, buffers);
        benchmark::DoNotOptimize(buffers.block);
    }
    state.counters["per_speaker"] = benchmark::Counter(
        static_cast<double>(speakers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixBlockPlaced)->ArgsProduct({{1, 16, 64}, {0, 1}});

void BM_OpusEncodeFrame(benchmark::State& state) {
    auto encoder = voice::make_voice_encoder();
    const auto audio = speech_like(480);
    std::vector<unsigned char> packet(4000);
    for (auto _ : state) {
        // The 4000 passed here is the room in `packet` and must not exceed its size. The encoder
        // keeps its state from one iteration to the next.
        benchmark::DoNotOptimize(opus_encode(encoder->get(), audio.data(), 480, packet.data(), 4000));
    }
}
BENCHMARK(BM_OpusEncodeFrame);

void BM_OpusDecodeFrame(benchmark::State& state) {
    auto encoder = voice::make_voice_encoder();
    auto decoder = voice::make_voice_decoder();
    const auto audio = speech_like(480);
    std::vector<unsigned char> packet(4000);
    // opus_encode returns the packet's length, which the decoder needs because `packet` is larger
    // than what was written.
    const int bytes = opus_encode(encoder->get(), audio.data(), 480, packet.data(), 4000);
    std::vector<std::int16_t> out(480);
    for (auto _ : state) {
        // 480 is the room in `out` per channel, and the final 0 asks for normal decoding without
        // forward error correction.
        benchmark::DoNotOptimize(opus_decode(decoder->get(), packet.data(), bytes, out.data(), 480, 0));
    }
}
BENCHMARK(BM_OpusDecodeFrame);

}  // namespace
