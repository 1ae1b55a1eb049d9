#pragma once
// Second-order filter sections at 48 kHz for the colour of a voice: low- and high-pass with the
// usual analogue-matched coefficients, one sample at a time.
#include <cmath>
#include <numbers>

namespace orvin::voice {

struct BiquadCoefficients {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Butterworth (Q = 1/sqrt 2) sections; `cutoff` in Hz, below half the sample rate.
BiquadCoefficients low_pass_coefficients(double cutoff, double sample_rate);
BiquadCoefficients high_pass_coefficients(double cutoff, double sample_rate);

// Direct form I: its memory holds past samples, not sums that depend on the coefficients, so
// coefficients that move from block to block (a cut-off that follows a wall) bring no steps.
class Biquad {
public:
    float process(float x, const BiquadCoefficients& c) {
        const float y = c.b0 * x + c.b1 * x1_ + c.b2 * x2_ - c.a1 * y1_ - c.a2 * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }
    void reset() { x1_ = x2_ = y1_ = y2_ = 0.0f; }
    // As if `x` had been the input for ever: a filter switched in mid-stream then starts
    // without a step (exactly so for a low-pass at low frequencies, nearly so otherwise).
    void settle_at(float x, const BiquadCoefficients& c) {
        const float y = (c.b0 + c.b1 + c.b2) / (1.0f + c.a1 + c.a2) * x;
        x1_ = x2_ = x;
        y1_ = y2_ = y;
    }

private:
    float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};

}  // namespace orvin::voice
