#pragma once
// A band-limited windowed-sinc resampler with a fixed input block: 128 taps, a sinc table
// oversampled 128 times with linear interpolation between entries, a squared Blackman-Harris
// window and a cutoff of 0.95 of Nyquist (scaled by the ratio when downsampling). The ratio is
// fixed for its life. Used for the microphone (device rate to 48 kHz, mono, 1024-frame blocks)
// and the speakers (48 kHz to device rate, stereo, 480-frame blocks).
#include "common/error.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace orvin::voice {

class SincResampler {
public:
    // Its inner loop is built for any x86-64 and for processors with AVX2 and FMA.
    enum class Vectors { portable, avx2_fma };
    static Vectors fastest_vectors();

    // ratio = output rate / input rate. Fails for a ratio that is not finite and positive, for
    // a zero block or channel count, or for vectors this processor does not have. Sizes are
    // bounded so that no count can overflow: the ratio must lie within [1/256, 256], the block
    // hold at most 2^20 frames and the channels number at most 256.
    static Result<SincResampler> create(double ratio, std::size_t input_block, std::size_t channels,
                                        Vectors vectors = fastest_vectors());

    SincResampler(SincResampler&&) noexcept;
    SincResampler& operator=(SincResampler&&) noexcept;
    ~SincResampler();

    double ratio() const noexcept;
    std::size_t input_block() const noexcept;
    std::size_t channels() const noexcept;

    // Takes exactly input_block() frames of interleaved samples and appends the output frames
    // (interleaved) that are ready; the count varies from call to call around block × ratio.
    // Fails, appending nothing, when the input is not exactly one block.
    Result<void> process(std::span<const float> interleaved_input, std::vector<float>& interleaved_output);

private:
    struct State;
    explicit SincResampler(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvin::voice
