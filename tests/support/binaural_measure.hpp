#pragma once
// What tells directions apart in a binaural recording: the delay between the ears, found by
// cross-correlation, each ear's level, and the spectral shape the head and pinna give a sound
// from a direction, as the energy of 6-8 kHz against that of 0.5-2 kHz.
#include <span>
#include <vector>

namespace orvin::test {

struct EarFigures {
    double right_lead_ms = 0;  // how much earlier the right ear hears it (negative: the left)
    double right_over_left_db = 0;
    double left_tilt_db = 0;  // energy 6-8 kHz over 0.5-2 kHz, each ear
    double right_tilt_db = 0;

    double mean_tilt_db() const { return 0.5 * (left_tilt_db + right_tilt_db); }
};

// Both sides at 48 kHz, as long as each other.
EarFigures ear_figures(std::span<const float> left, std::span<const float> right);

// The largest step from one sample to the next.
double largest_step(std::span<const float> samples);

// White noise of RMS `rms`, the same for the same seed.
std::vector<float> white_noise(std::size_t count, float rms, unsigned seed = 11);

}  // namespace orvin::test
