/*
 * Computes the coefficients that Biquad::process takes: both filters share the denominator built
 * from prototype() and differ in the numerator. All are divided by a0, which BiquadCoefficients
 * has no field for.
 */
#include "dsp/biquad.hpp"

namespace orvin::voice {
namespace {

constexpr double butterworth_q = 0.70710678118654752;

struct Prototype {
    double cos_w0, alpha;
};

Prototype prototype(double cutoff, double sample_rate) {
    const double w0 = 2.0 * std::numbers::pi * cutoff / sample_rate;
    return {std::cos(w0), std::sin(w0) / (2.0 * butterworth_q)};
}

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

}  // namespace

BiquadCoefficients low_pass_coefficients(double cutoff, double sample_rate) {
    const auto [c, alpha] = prototype(cutoff, sample_rate);
    // At zero frequency numerator and denominator both sum to 2 - 2c, so a constant input passes
    // with gain 1.
    return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefficients high_pass_coefficients(double cutoff, double sample_rate) {
    const auto [c, alpha] = prototype(cutoff, sample_rate);
    // Here the numerator sums to 0, so a constant input is removed.
    return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

}  // namespace orvin::voice
