/*
 * Turns mixed 48 kHz blocks into the samples an audio device asked for. on_playback_buffer copies
 * the settings, zeroes the buffer and takes slices from PlaybackState::render_block, which
 * write_rendered converts to the device's sample type and channel layout. Without a resampler
 * render_block mixes exactly the frames wanted; with one it mixes fixed blocks, resamples them and
 * keeps the surplus in carry_ for the next call. Both ways go through finish, which applies the
 * gain, then the limiter, then feeds the playback reference.
 */
#include "playback/device_render.hpp"

#include "dsp/samples.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvin::voice {
namespace {

float gained(float value, float gain) { return gain_applies(gain) ? value * gain : value; }

// The DownResampler may ring a little past the limiter's full scale.
float to_device(float value, float) { return std::clamp(value, -1.0f, 1.0f); }
// The unnamed second argument only picks the overload, so write_rendered can pass Sample{} for
// either format.
std::int16_t to_device(float value, std::int16_t) { return float_to_i16(value); }

// The rendered block into the first frames of the device's samples.
template <class Sample>
void write_rendered(const StereoBlock& rendered, std::span<Sample> samples, std::size_t channels) {
    for (std::size_t i = 0; i < rendered.left.size(); ++i) {
        const float left = rendered.left[i];
        const float right = rendered.right[i];
        // Halving the sum keeps two full-scale sides within full scale: 1.0 and 1.0 give 1.0, not
        // 2.0.
        if (channels == 1) {
            samples[i] = to_device((left + right) * 0.5f, Sample{});
        } else {
            // Frames are `channels` samples apart: with 6 channels, frame 2 fills samples 12 and
            // 13 and leaves 14 to 17 as they were.
            samples[i * channels] = to_device(left, Sample{});
            samples[i * channels + 1] = to_device(right, Sample{});
        }
    }
}

void reserve_block(StereoBlock& block, std::size_t frames) {
    block.left.reserve(frames);
    block.right.reserve(frames);
}

}  // namespace

PlaybackState::PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down)
    : mixer_(std::move(mixer)), down_(std::move(down)), limiter_(engine_rate) {
    // Without a resampler a mix is as long as the slice, with one it is down_resampler_block; the
    // larger of the two covers both.
    reserve_block(mix_.block, std::max(longest_render_block, down_resampler_block));
    mix_.own_cell.reserve(cell_name_room);
    mix_.voice.resize(std::max(longest_render_block, down_resampler_block));
    if (!down_) return;
    // One resampler call yields at most the block times the ratio, rounded up, and one more.
    const double per_block = static_cast<double>(down_resampler_block) * down_->ratio();
    // For a ratio of 0.5, 480 frames give 240, so room is kept for 241.
    const auto per_call = static_cast<std::size_t>(std::ceil(per_block)) + 1;
    // render_block calls the resampler only while carry_ holds fewer than the frames wanted, so
    // one call's yield on top of the longest slice is the most it holds.
    reserve_block(carry_, longest_render_block + per_call);
    reserve_block(out_, longest_render_block);
    interleaved_.reserve(2 * down_resampler_block);
    resampled_.reserve(2 * per_call);
}

Result<PlaybackState> PlaybackState::create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate) {
    if (device_rate == engine_rate) return PlaybackState(std::move(mixer), std::nullopt);
    // The double keeps the ratio from being an integer division, which would give 0 for a device
    // below the engine rate.
    auto down = SincResampler::create(device_rate / double{engine_rate}, down_resampler_block, 2);
    if (!down) return Error("DownResampler: " + down.error().message());
    return PlaybackState(std::move(mixer), std::move(*down));
}

// The gain comes before the limiter, so a boost above full scale is still caught by it.
void PlaybackState::finish(StereoBlock& block, float gain) {
    for (std::size_t i = 0; i < block.left.size(); ++i) {
        block.left[i] = gained(block.left[i], gain);
        block.right[i] = gained(block.right[i], gain);
        limiter_.process(block.left[i], block.right[i]);
    }
    // Written after gain and limiter but before resampling, so the reference gets the played
    // signal at the engine rate.
    if (PlaybackReference* reference = mixer_->reference()) reference->write(block.left, block.right);
}

const StereoBlock& PlaybackState::render_block(std::size_t frames, float gain) {
    if (!down_) {
        mix_block(*mixer_, frames, mix_);
        finish(mix_.block, gain);
        return mix_.block;
    }
    // If each pass yields 240 frames, a request for 300 takes two passes and leaves 180 in carry_
    // for the next call.
    while (carry_.left.size() < frames) {
        mix_block(*mixer_, down_resampler_block, mix_);
        finish(mix_.block, gain);
        interleaved_.clear();
        for (std::size_t i = 0; i < down_resampler_block; ++i) {
            interleaved_.push_back(mix_.block.left[i]);
            interleaved_.push_back(mix_.block.right[i]);
        }
        resampled_.clear();
        // A failed call leaves resampled_ empty and so contributes nothing.
        (void)down_->process(interleaved_, resampled_);
        for (std::size_t i = 0; i + 1 < resampled_.size(); i += 2) {
            carry_.left.push_back(resampled_[i]);
            carry_.right.push_back(resampled_[i + 1]);
        }
    }
    const auto count = static_cast<std::ptrdiff_t>(frames);
    out_.left.assign(carry_.left.begin(), carry_.left.begin() + count);
    out_.right.assign(carry_.right.begin(), carry_.right.begin() + count);
    // Erasing moves the surplus to the front and keeps the capacity, so later blocks reuse the
    // same memory.
    carry_.left.erase(carry_.left.begin(), carry_.left.begin() + count);
    carry_.right.erase(carry_.right.begin(), carry_.right.begin() + count);
    return out_;
}

void on_playback_buffer(const Guarded<state::AudioSettings>& settings, PlaybackState& state,
                        const DeviceBuffer& buffer, std::size_t channels) {
    // Plain variables, not a structured binding: clang 14 cannot capture those in the lambda.
    const auto output = settings.with([](const state::AudioSettings& current) {
        return std::pair{!current.output_gate_open || current.mute_output, current.gain_output};
    });
    const bool muted = output.first;
    const float gain = output.second;
    // Voice that piled up while the stream was waking (a slow sound server, a busy machine) is
    // late already; trimming it by playing faster would take seconds of raised pitch.
    if (state.resumed_from_rest()) state.hold_back();
    std::visit(
        [&](auto samples) {
            using Sample = typename decltype(samples)::value_type;
            // Zeroing first lets the early returns below leave silence, and covers channels past
            // the second and a trailing partial frame.
            std::fill(samples.begin(), samples.end(), Sample{});
            if (muted) {
                state.hold_back();
                return;
            }
            // Guards the division below.
            if (channels == 0) return;
            const std::size_t frames = samples.size() / channels;
            for (std::size_t done = 0; done < frames;) {
                // A request for 10000 frames is rendered as 4096, 4096 and 1808.
                const std::size_t slice = std::min(frames - done, longest_render_block);
                write_rendered(state.render_block(slice, gain), samples.subspan(done * channels), channels);
                done += slice;
            }
        },
        buffer);
}

}  // namespace orvin::voice
