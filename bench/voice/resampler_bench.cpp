// Speed of the sinc resampler in the two places the audio engine uses it: the microphone path
// (mono 44.1 -> 48 kHz, 1024-frame blocks) and the speaker path (stereo 48 -> 44.1 kHz,
// 480-frame blocks), with each build of its inner loop. Items are input frames.
#include "dsp/sinc_resampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

using orvin::voice::SincResampler;

void resample(benchmark::State& state, double in_rate, double out_rate, std::size_t block, std::size_t channels) {
    const auto vectors = static_cast<SincResampler::Vectors>(state.range(0));
    state.SetLabel(vectors == SincResampler::Vectors::avx2_fma ? "AVX2/FMA" : "any x86-64");
    auto resampler = SincResampler::create(out_rate / in_rate, block, channels, vectors);
    if (!resampler) std::abort();
    std::vector<float> input(block * channels);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double seconds = static_cast<double>(i / channels) / in_rate;
        input[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * seconds));
    }
    std::vector<float> output;
    output.reserve(2 * block * channels * static_cast<std::size_t>(std::ceil(out_rate / in_rate)));
    for (auto _ : state) {
        output.clear();
        if (!resampler->process(input, output)) std::abort();
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

void BM_Mono44100To48000(benchmark::State& state) { resample(state, 44100.0, 48000.0, 1024, 1); }
void BM_Stereo48000To44100(benchmark::State& state) { resample(state, 48000.0, 44100.0, 480, 2); }

}  // namespace

// Each with the loop built for any x86-64 (0) and, where the processor has them, AVX2 and FMA (1).
void each_build(benchmark::internal::Benchmark* bench) {
    bench->Arg(static_cast<int>(SincResampler::Vectors::portable));
    if (SincResampler::fastest_vectors() == SincResampler::Vectors::avx2_fma) {
        bench->Arg(static_cast<int>(SincResampler::Vectors::avx2_fma));
    }
}

BENCHMARK(BM_Mono44100To48000)->Apply(each_build);
BENCHMARK(BM_Stereo48000To44100)->Apply(each_build);
