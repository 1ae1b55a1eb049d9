#pragma once
// What a playback stream does with the mix: the output gain under a peak limiter, a copy to the
// playback reference for the microphone's echo canceller, and the block brought to the device's
// rate and format. Once warm, a playback callback allocates nothing.
#include "state/audio_settings.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "dsp/sinc_resampler.hpp"
#include "playback/mix_pass.hpp"
#include "playback/peak_limiter.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t down_resampler_block = 480;
// The most device frames one mixing pass renders. The pass's buffers are sized for it when the
// stream opens; a device that asks for more (after a stall, say) gets its block in slices, so
// nothing grows on the sound thread however long a block it asks for.
inline constexpr std::size_t longest_render_block = 4096;

// The per-stream side of playback: the DownResampler for a device not at 48 kHz and the
// samples it produced that the device has not taken yet.
class PlaybackState {
public:
    // Fails with "DownResampler: {}" when the resampler for the device rate cannot be built.
    static Result<PlaybackState> create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate);

    // `frames` (at most longest_render_block) samples per side at the device rate, at `gain`
    // under the limiter; valid until the next call.
    const StereoBlock& render_block(std::size_t frames, float gain = 1.0f);
    // Nothing is played now: the speakers keep only what they need to start again.
    void hold_back() { mixer_->hold_back(); }
    // Whether this is the first block after the stream rested.
    bool resumed_from_rest() { return mixer_->arrivals().take_resumed(); }

private:
    PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down);
    // A mixed block at 48 kHz times the gain, limited, and heard by the playback reference.
    void finish(StereoBlock& block, float gain);

    std::shared_ptr<Mixer> mixer_;
    std::optional<SincResampler> down_;
    PeakLimiter limiter_;
    MixBuffers mix_;
    StereoBlock carry_;  // resampled frames not yet taken
    StereoBlock out_;
    std::vector<float> interleaved_;
    std::vector<float> resampled_;
};

// The device's buffer, interleaved, in the stream's format.
using DeviceBuffer = std::variant<std::span<float>, std::span<std::int16_t>>;

// The playback callback body: copies the settings under their lock, then fills the whole
// buffer, in slices of at most longest_render_block: the mix times the output gain under the
// stream's peak limiter, at the device's rate. While the gate is shut or the output muted it
// writes zeros and the speakers keep only what they need to start again, and so does the first
// block after the stream rested.
// A mono device gets the average of both sides; channels past the second stay silent.
void on_playback_buffer(const Guarded<state::AudioSettings>& settings, PlaybackState& state,
                        const DeviceBuffer& buffer, std::size_t channels);

}  // namespace orvin::voice
