#pragma once
// Binaural rendering: a positioned voice through the measured head-related impulse responses
// (HRIRs) of a SOFA set, the pair of the measured direction nearest the speaker's, by uniformly
// partitioned overlap-save FFT convolution (kissfft: BSD and small, so it links statically into
// the .exe, where FFTW3 would bring the GPL). Partitions are 240 samples, so a 10 ms block is two
// whole ones; a block that ends inside a partition is convolved with the rest of it as zeros and
// that partition again once the rest arrives, so no sample waits for later ones: no added delay.
// A new direction is crossfaded from the old filter's output to the new one's over one
// partition, both run on the same history, so a turn never clicks.
//
// Each speaker pays the forward transform of its voice and the products with its filters; the
// products of every speaker of a pass are summed per ear (and per crossfade weight) on a bus,
// and only those sums are transformed back, since the inverse transform is linear: the costliest
// step is paid once per pass, not once per speaker.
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

// The sums of one playback stream's binaural speakers. Its partitions run on with the stream's
// passes, so every speaker of a pass shares them.
class BinauralBus {
public:
    BinauralBus();
    ~BinauralBus();
    BinauralBus(BinauralBus&&) noexcept;
    BinauralBus& operator=(BinauralBus&&) noexcept;

    // Room for passes of up to `frames`; allocates, never on the sound thread.
    void reserve(std::size_t frames);
    std::size_t room() const;

    // A pass of `frames` samples, at most as many as reserved. Allocates nothing from here on.
    void begin(std::size_t frames);
    // A speaker's voice of the pass (48 kHz mono) times `level`, heard from `direction`. A
    // `fresh` state forgets the voice's history first (it was not rendered in the pass before)
    // and starts on the new filter without a crossfade.
    void add(const HrirSet& set, BinauralVoice& voice, std::span<const float> samples, float level,
             const VoiceDirection& direction, bool fresh);
    // Adds what the pass's speakers sum to into the first frames of `out`.
    void finish(const StereoSpans& out);

private:
    class Sums;
    std::unique_ptr<Sums> sums_;
};

}  // namespace orvin::voice
