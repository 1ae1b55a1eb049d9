#pragma once
// What stands between the listener and a speaker, as the game reports it (0 in plain sight, 1
// fully blocked), in the speaker's sound: up to 70 % quieter, and muffled by a low-pass whose
// cut-off falls from 20 kHz in plain sight to 800 Hz fully blocked (evenly in pitch). A new value
// is reached over about 100 ms, moving sample by sample, so that a change never clicks. In plain
// sight the sound passes untouched.
#include "dsp/biquad.hpp"

#include <span>

namespace orvin::voice {

class OcclusionFilter {
public:
    // Filters `samples` (48 kHz mono, in place) on the way towards `target`.
    void process(std::span<float> samples, float target);
    // Where the smoothing stands now.
    float occlusion() const { return occlusion_; }

    // The gain and the low-pass cut-off (Hz) at a settled occlusion.
    static float gain_at(float occlusion);
    static double cutoff_at(float occlusion);

private:
    float occlusion_ = 0.0f;
    bool engaged_ = false;
    Biquad low_pass_;
};

}  // namespace orvin::voice
