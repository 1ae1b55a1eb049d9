/*
 * Generates samples inside the audio callback of a mono 48 kHz float output. Both constructors
 * hand the context a lambda that captures `this` and advances a position kept in the object, so
 * one block carries on where the last ended. A stream that does not open makes the constructor
 * throw.
 */
#include "support/tone_source.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace orvin::test {

ToneSource::ToneSource(voice::AudioContext& context, const voice::AudioDevice& sink, double frequency_hz) {
    auto opened = context.open_output(
        sink, {48000, 1, voice::SampleFormat::F32},
        [this, frequency_hz](void* samples, std::size_t frames) {
            auto* out = static_cast<float*>(samples);
            for (std::size_t i = 0; i < frames; ++i, ++n_) {
                out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency_hz * static_cast<double>(n_) / 48000));
            }
        },
        {});
    if (!opened) throw std::runtime_error(opened.error().message());
    stream_ = std::move(*opened);
}

LoopSource::LoopSource(voice::AudioContext& context, const voice::AudioDevice& sink, std::vector<float> samples)
    : samples_(std::move(samples)) {
    // The callback reads samples_[0] first, which an empty vector does not have.
    if (samples_.empty()) throw std::invalid_argument("nothing to play");
    auto opened = context.open_output(
        sink, {48000, 1, voice::SampleFormat::F32},
        [this](void* out, std::size_t frames) {
            auto* into = static_cast<float*>(out);
            for (std::size_t i = 0; i < frames; ++i) {
                into[i] = samples_[next_];
                // Back to the start after the last sample: three samples play as 0, 1, 2, 0.
                next_ = next_ + 1 == samples_.size() ? 0 : next_ + 1;
            }
        },
        {});
    if (!opened) throw std::runtime_error(opened.error().message());
    stream_ = std::move(*opened);
}

}  // namespace orvin::test
