#include "dsp/sinc_resampler.hpp"

#include "common/cpu_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace orvin::voice {
namespace {

constexpr std::size_t taps = 128;
// A power of two, so that phase × oversampling is exact and never reaches the last row.
constexpr std::size_t oversampling = 128;
constexpr double cutoff = 0.95;
// Input frames kept from one call to the next: enough for the oldest tap of the next output.
constexpr std::size_t history = taps - 1;

// Bounds that keep every size computed from them far from overflow.
constexpr double max_ratio = 256.0;
constexpr std::size_t max_block = std::size_t{1} << 20U;
constexpr std::size_t max_channels = 256;

// 4-term Blackman-Harris at t in [0, 1].
double blackman_harris(double t) {
    constexpr double a0 = 0.35875;
    constexpr double a1 = 0.48829;
    constexpr double a2 = 0.14128;
    constexpr double a3 = 0.01168;
    const double x = 2.0 * std::numbers::pi * t;
    return a0 - a1 * std::cos(x) + a2 * std::cos(2.0 * x) - a3 * std::cos(3.0 * x);
}

// The low-pass kernel at a distance of u input frames (|u| <= taps / 2), with the cutoff given
// as a fraction of the input Nyquist frequency.
double kernel(double u, double relative_cutoff) {
    const double half = static_cast<double>(taps) / 2.0;
    const double w = blackman_harris((u + half) / static_cast<double>(taps));
    const double x = std::numbers::pi * relative_cutoff * u;
    const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
    return relative_cutoff * sinc * w * w;
}

// Row q holds the taps for an output that lies q / oversampling frames after an input frame,
// oldest tap first; rows 0 .. oversampling, so that every phase has a row on each side.
// Each row is scaled to a sum of 1, so that a constant input comes out unchanged at any phase.
std::vector<float> make_table(double relative_cutoff) {
    std::vector<float> table((oversampling + 1) * taps);
    std::array<double, taps> row{};
    for (std::size_t q = 0; q <= oversampling; ++q) {
        const double phase = static_cast<double>(q) / static_cast<double>(oversampling);
        double sum = 0.0;
        for (std::size_t k = 0; k < taps; ++k) {
            const double u = phase + static_cast<double>(taps / 2 - 1) - static_cast<double>(k);
            row[k] = kernel(u, relative_cutoff);
            sum += row[k];
        }
        for (std::size_t k = 0; k < taps; ++k) table[q * taps + k] = static_cast<float>(row[k] / sum);
    }
    return table;
}

struct RowSums {
    float lower;
    float upper;
};

// `count` lanes summed in pairs: (0 + 1) + (2 + 3) for four.
template <std::size_t count>
[[gnu::always_inline]] inline float pairwise_sum(const float* lanes) {
    if constexpr (count == 1) {
        return lanes[0];
    } else {
        return pairwise_sum<count / 2>(lanes) + pairwise_sum<count / 2>(lanes + count / 2);
    }
}

// The frames filtered by two neighbouring rows in one pass, so each frame is loaded once, in
// vectors of `Lanes` (GCC's vector extension). The compiler may not reorder float additions by
// itself, so the sums are split by hand into two a row (even and odd groups of lanes): one
// running sum would make every step wait for the previous one. Inlined into each build below.
template <std::size_t lane_count>
[[gnu::always_inline]] inline RowSums filter_rows_in(const float* lower, const float* upper, const float* frames) {
    typedef float Lanes __attribute__((vector_size(lane_count * sizeof(float))));
    static_assert(sizeof(Lanes) == lane_count * sizeof(float));
    constexpr std::size_t stride = 2 * lane_count;
    static_assert(taps % stride == 0);
    // Loaded in place: a helper returning a vector would be built for any x86-64, with another
    // way of returning eight lanes than the AVX2 caller's.
    Lanes lower_even{};
    Lanes lower_odd{};
    Lanes upper_even{};
    Lanes upper_odd{};
    for (std::size_t at = 0; at < taps; at += stride) {
        const std::size_t next = at + lane_count;
        Lanes loaded[6];
        std::memcpy(&loaded[0], frames + at, sizeof(Lanes));
        std::memcpy(&loaded[1], frames + next, sizeof(Lanes));
        std::memcpy(&loaded[2], lower + at, sizeof(Lanes));
        std::memcpy(&loaded[3], lower + next, sizeof(Lanes));
        std::memcpy(&loaded[4], upper + at, sizeof(Lanes));
        std::memcpy(&loaded[5], upper + next, sizeof(Lanes));
        lower_even += loaded[2] * loaded[0];
        lower_odd += loaded[3] * loaded[1];
        upper_even += loaded[4] * loaded[0];
        upper_odd += loaded[5] * loaded[1];
    }
    const Lanes lower_sum = lower_even + lower_odd;
    const Lanes upper_sum = upper_even + upper_odd;
    std::array<float, lane_count> lower_lanes{};
    std::array<float, lane_count> upper_lanes{};
    std::memcpy(lower_lanes.data(), &lower_sum, sizeof lower_sum);
    std::memcpy(upper_lanes.data(), &upper_sum, sizeof upper_sum);
    return {pairwise_sum<lane_count>(lower_lanes.data()), pairwise_sum<lane_count>(upper_lanes.data())};
}

// Kept out of line: inlined into the output loop, GCC spills the sums to the stack.
// Four lanes, one SSE register: any x86-64.
[[gnu::noinline]] RowSums filter_rows_portable(const float* lower, const float* upper, const float* frames) {
    return filter_rows_in<4>(lower, upper, frames);
}

// Eight lanes, one AVX register; chosen at run time where the processor has AVX2 and FMA.
[[gnu::noinline, gnu::target("avx2,fma")]] RowSums filter_rows_avx2_fma(const float* lower, const float* upper,
                                                                       const float* frames) {
    return filter_rows_in<8>(lower, upper, frames);
}


}  // namespace

struct SincResampler::State {
    double ratio;
    std::size_t block;
    std::size_t channels;
    double step;  // input frames per output frame
    RowSums (*filter_rows)(const float* lower, const float* upper, const float* frames);
    std::vector<float> table;
    // Per channel, `history` frames of the previous calls followed by the current block.
    std::vector<float> lines;
    // Position p of the next output, in frames of the lines: it reads frames
    // floor(p) .. floor(p) + taps - 1 with the rows around the fraction of p, so it stands for
    // the input at p + taps / 2 - 1. The lines start `history` frames before the block, so the
    // output trails the input by taps / 2 frames.
    double position = 0.0;

    std::size_t line_length() const noexcept { return history + block; }
};

SincResampler::SincResampler(std::unique_ptr<State> state) : state_(std::move(state)) {}
SincResampler::SincResampler(SincResampler&&) noexcept = default;
SincResampler& SincResampler::operator=(SincResampler&&) noexcept = default;
SincResampler::~SincResampler() = default;

SincResampler::Vectors SincResampler::fastest_vectors() {
    return orvin_cpu_has_avx2_fma() ? Vectors::avx2_fma : Vectors::portable;
}

Result<SincResampler> SincResampler::create(double ratio, std::size_t input_block, std::size_t channels,
                                            Vectors vectors) {
    if (!std::isfinite(ratio) || ratio < 1.0 / max_ratio || ratio > max_ratio) {
        return Error("resampling ratio must be finite and within [1/256, 256], got " + std::to_string(ratio));
    }
    if (input_block == 0 || input_block > max_block) {
        return Error("input block must be 1 to " + std::to_string(max_block) + " frames, got " +
                     std::to_string(input_block));
    }
    if (channels == 0 || channels > max_channels) {
        return Error("channel count must be 1 to " + std::to_string(max_channels) + ", got " +
                     std::to_string(channels));
    }
    if (vectors == Vectors::avx2_fma && !orvin_cpu_has_avx2_fma()) return Error("this processor has no AVX2 with FMA");
    auto state = std::make_unique<State>();
    state->filter_rows = vectors == Vectors::avx2_fma ? filter_rows_avx2_fma : filter_rows_portable;
    state->ratio = ratio;
    state->block = input_block;
    state->channels = channels;
    state->step = 1.0 / ratio;
    state->table = make_table(cutoff * std::min(ratio, 1.0));
    state->lines.assign(channels * state->line_length(), 0.0F);
    return SincResampler(std::move(state));
}

double SincResampler::ratio() const noexcept { return state_->ratio; }
std::size_t SincResampler::input_block() const noexcept { return state_->block; }
std::size_t SincResampler::channels() const noexcept { return state_->channels; }

Result<void> SincResampler::process(std::span<const float> interleaved_input, std::vector<float>& interleaved_output) {
    State& s = *state_;
    const std::size_t expected = s.block * s.channels;
    if (interleaved_input.size() != expected) {
        return Error("resampler input must be one block of " + std::to_string(expected) + " samples, got " +
                     std::to_string(interleaved_input.size()));
    }
    const std::size_t length = s.line_length();
    for (std::size_t c = 0; c < s.channels; ++c) {
        float* line = s.lines.data() + c * length + history;
        for (std::size_t f = 0; f < s.block; ++f) line[f] = interleaved_input[f * s.channels + c];
    }

    // Outputs i = 0, 1, ... sit at position + i × step; those before the block's end are ready.
    // Each position is computed from the call's start so rounding cannot drift within a call.
    const double end = static_cast<double>(s.block);
    auto count = static_cast<std::size_t>(std::max(0.0, std::ceil((end - s.position) / s.step)));
    while (s.position + static_cast<double>(count) * s.step < end) ++count;
    while (count > 0 && s.position + static_cast<double>(count - 1) * s.step >= end) --count;

    const std::size_t first = interleaved_output.size();
    interleaved_output.resize(first + count * s.channels);
    float* out = interleaved_output.data() + first;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = s.position + static_cast<double>(i) * s.step;
        const double whole = std::floor(p);
        const double scaled = (p - whole) * static_cast<double>(oversampling);
        const auto row = static_cast<std::size_t>(scaled);
        const auto weight = static_cast<float>(scaled - static_cast<double>(row));
        const float* lower = s.table.data() + row * taps;
        const float* upper = lower + taps;
        const auto start = static_cast<std::size_t>(whole);
        // Filtering with the two neighbouring rows and interpolating the results equals
        // filtering with the interpolated row, and skips building that row.
        for (std::size_t c = 0; c < s.channels; ++c) {
            const float* frames = s.lines.data() + c * length + start;
            const RowSums sums = s.filter_rows(lower, upper, frames);
            out[i * s.channels + c] = sums.lower + weight * (sums.upper - sums.lower);
        }
    }
    s.position += static_cast<double>(count) * s.step - end;

    for (std::size_t c = 0; c < s.channels; ++c) {
        float* line = s.lines.data() + c * length;
        std::copy(line + s.block, line + length, line);
    }
    return {};
}

}  // namespace orvin::voice
