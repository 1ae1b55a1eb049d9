// Frequency response of the sinc resampler next to libsoxr at its high-quality setting, from
// sine tones, for 44.1 -> 48 kHz and 48 -> 44.1 kHz:
// - passband ripple: the largest deviation from 0 dB of tones from 20 Hz to 0.9 × 22.05 kHz;
// - stopband: the loudest trace left by content between 22.05 and 24 kHz on the 48 kHz side,
//   that is the alias of such a tone when going down, and the image of a tone near 22.05 kHz
//   when going up; also over 23.15 to 24 kHz (from 1.05 × 22.05 kHz), past our transition band.
#include "dsp/sinc_resampler.hpp"
#include "support/tone_analysis.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

namespace {

using namespace orvin::voice;

constexpr double low_nyquist = 22050.0;
constexpr double high_nyquist = 24000.0;
constexpr std::size_t block = 1024;

using Converter = std::function<std::vector<float>(std::span<const float>, double in_rate, double out_rate)>;

std::vector<float> ours(std::span<const float> input, double in_rate, double out_rate) {
    auto resampler = SincResampler::create(out_rate / in_rate, block, 1);
    if (!resampler) return {};
    return test::resample_all(*resampler, input);
}

std::vector<float> soxr_hq(std::span<const float> input, double in_rate, double out_rate) {
    const double expected = std::ceil(static_cast<double>(input.size()) * out_rate / in_rate);
    std::vector<float> output(static_cast<std::size_t>(expected) + 16);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t produced = 0;
    const soxr_error_t error = soxr_oneshot(in_rate, out_rate, 1, input.data(), input.size(), nullptr, output.data(),
                                            output.size(), &produced, nullptr, &quality, nullptr);
    if (error != nullptr) return {};
    output.resize(produced);
    return output;
}

// Level in dB of `measured_at` (a frequency of the output) when a unit tone at `tone` goes in.
// One second of tone; the middle half of the output is measured, clear of start-up and end.
double level_db(const Converter& convert, double in_rate, double out_rate, double tone, double measured_at) {
    const auto frames = static_cast<std::size_t>(in_rate) / block * block;
    const std::vector<float> output = convert(test::sine(in_rate, tone, frames), in_rate, out_rate);
    if (output.empty()) {
        std::fprintf(stderr, "resampling %g Hz to %g Hz failed\n", in_rate, out_rate);
        std::exit(1);
    }
    const std::span<const float> middle = std::span(output).subspan(output.size() / 4, output.size() / 2);
    return 20.0 * std::log10(std::max(test::amplitude_at(middle, out_rate, measured_at), 1e-12));
}

struct Figures {
    double ripple_db = 0.0;
    double stopband_db = -400.0;
    double far_stopband_db = -400.0;
};

Figures measure(const Converter& convert, double in_rate, double out_rate) {
    Figures figures;
    constexpr int pass_tones = 48;
    const double pass_low = 20.0;
    const double pass_high = 0.9 * low_nyquist;
    for (int i = 0; i < pass_tones; ++i) {
        const double tone = pass_low * std::pow(pass_high / pass_low, static_cast<double>(i) / (pass_tones - 1));
        figures.ripple_db = std::max(figures.ripple_db, std::abs(level_db(convert, in_rate, out_rate, tone, tone)));
    }
    constexpr int stop_tones = 40;
    for (int i = 0; i < stop_tones; ++i) {
        // A point strictly inside (22.05 kHz, 24 kHz) on the 48 kHz side.
        const double fraction = (static_cast<double>(i) + 0.5) / stop_tones;
        const double high_side = low_nyquist + (high_nyquist - low_nyquist) * fraction;
        const bool down = out_rate < in_rate;
        const double tone = down ? high_side : in_rate - high_side;
        const double trace = down ? out_rate - high_side : high_side;
        const double level = level_db(convert, in_rate, out_rate, tone, trace);
        figures.stopband_db = std::max(figures.stopband_db, level);
        if (high_side >= 1.05 * low_nyquist) figures.far_stopband_db = std::max(figures.far_stopband_db, level);
    }
    return figures;
}

}  // namespace

int main() {
    struct Row {
        const char* conversion;
        double in_rate;
        double out_rate;
    };
    const Row rows[] = {{"44.1 -> 48 kHz", 44100.0, 48000.0}, {"48 -> 44.1 kHz", 48000.0, 44100.0}};
    const std::pair<const char*, Converter> converters[] = {{"orvin sinc", ours}, {"soxr HQ", soxr_hq}};
    std::printf("%-16s %-11s %22s %24s %24s\n", "conversion", "resampler", "ripple 20 Hz-19.8 kHz",
                "stopband 22.05-24 kHz", "stopband 23.15-24 kHz");
    for (const Row& row : rows) {
        for (const auto& [name, convert] : converters) {
            const Figures f = measure(convert, row.in_rate, row.out_rate);
            std::printf("%-16s %-11s %19.3f dB %21.1f dB %21.1f dB\n", row.conversion, name, f.ripple_db,
                        f.stopband_db, f.far_stopband_db);
        }
    }
    return 0;
}
