#pragma once
// Binaural rendering: a positioned voice through the measured head-related impulse responses
// (HRIRs) of a SOFA set, the pair of the measured direction nearest the speaker's, by uniformly
// partitioned overlap-save FFT convolution (kissfft: BSD and small, so it links statically into
// the .exe, where FFTW3 would bring the GPL). Partitions are 240 samples, so a 10 ms block is two
// whole ones; a block that ends inside a partition is convolved with the rest of it as zeros and
// that partition again once the rest arrives, so no sample waits for later ones: no added delay.
// A new direction is crossfaded from the old filter's output to the new one's over one
// partition, both run on the same history, so a turn never clicks.
#include "common/error.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvin::voice {

// A direction in the listener's frame, as SOFA sets measure: x ahead, y to the left, z up.
struct VoiceDirection {
    float ahead = 1.0f;
    float left = 0.0f;
    float up = 0.0f;
};

// The set, resampled to 48 kHz when it is not, with every direction's filter transformed once.
class HrirSet;

// One speaker's convolution state: the history of its voice and the filter it is heard through.
class BinauralVoice;
struct BinauralVoiceDelete {
    void operator()(BinauralVoice* voice) const noexcept;
};
using BinauralVoicePtr = std::unique_ptr<BinauralVoice, BinauralVoiceDelete>;

// Fails with "HRTF set missing or unreadable: {path}: {why}" when the file cannot be read as a
// SOFA set of two ears, and whenever the build has no binaural rendering.
Result<std::shared_ptr<const HrirSet>> load_hrir_set(const std::string& path);

// Allocates; never on the sound thread.
BinauralVoicePtr make_binaural_voice(const HrirSet& set);

// The sides a rendered voice is added to: the first frames of each, as many as the voice has.
struct StereoSpans {
    std::span<float> left;
    std::span<float> right;
};

// Adds `voice` (48 kHz mono) times `level`, heard from `direction`, into `out`. Allocates
// nothing. A `fresh` state forgets the voice's history first (after a pause in binaural
// rendering), and starts on the new filter without a crossfade.
void render_binaural(const HrirSet& set, BinauralVoice& state, std::span<const float> voice, float level,
                     const VoiceDirection& direction, bool fresh, const StereoSpans& out);

}  // namespace orvin::voice
