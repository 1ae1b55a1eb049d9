#include "playback/radio_colour.hpp"

#include "dsp/samples.hpp"

#include <cmath>

namespace orvin::voice {
namespace {

constexpr double band_low = 300.0;
constexpr double band_high = 3400.0;
// The band takes the body and the air out of a voice; this brings its loudness back near the
// unfiltered voice's before the saturation.
constexpr float makeup = 1.4f;
// tanh(k x) / k: unity for quiet sound, rounding off towards 1/k.
constexpr float drive = 1.5f;

}  // namespace

RadioColour::RadioColour()
    : high_pass_coefficients_(high_pass_coefficients(band_low, engine_rate)),
      low_pass_coefficients_(low_pass_coefficients(band_high, engine_rate)) {}

void RadioColour::process(std::span<float> samples) {
    for (float& sample : samples) {
        float band = sample;
        for (Biquad& section : high_pass_) band = section.process(band, high_pass_coefficients_);
        for (Biquad& section : low_pass_) band = section.process(band, low_pass_coefficients_);
        sample = std::tanh(drive * makeup * band) / drive;
    }
}

void RadioColour::reset() {
    for (Biquad& section : high_pass_) section.reset();
    for (Biquad& section : low_pass_) section.reset();
}

}  // namespace orvin::voice
