#pragma once
// Party voice comes over the radio: the telephone band (four-pole high-pass at 300 Hz, four-pole
// low-pass at 3.4 kHz, each two second-order sections) and a gentle saturation that rounds the
// loudest peaks, so a party member far away never sounds like someone standing beside the
// listener.
#include "dsp/biquad.hpp"

#include <array>
#include <span>

namespace orvin::voice {

class RadioColour {
public:
    RadioColour();
    // 48 kHz mono, in place.
    void process(std::span<float> samples);
    void reset();

private:
    BiquadCoefficients high_pass_coefficients_;
    BiquadCoefficients low_pass_coefficients_;
    std::array<Biquad, 2> high_pass_;
    std::array<Biquad, 2> low_pass_;
};

}  // namespace orvin::voice
