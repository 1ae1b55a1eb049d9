/*
 * Gathers interleaved float samples in the stream's callback and reduces one listening window to
 * two RMS levels and a pitch. The callback and listen() share recorded_ under mutex_, which is
 * free while listen() sleeps so that samples can come in.
 */
#include "support/stereo_recorder.hpp"

#include <cmath>
#include <stdexcept>
#include <thread>

namespace orvin::test {

StereoRecorder::StereoRecorder(voice::AudioContext& context, const voice::AudioDevice& monitor) {
    auto opened = context.open_input(
        monitor, {48000, 2, voice::SampleFormat::F32},
        [this](const void* samples, std::size_t frames) {
            const auto* in = static_cast<const float*>(samples);
            const std::lock_guard lock(mutex_);
            // One frame is two floats, left then right.
            recorded_.insert(recorded_.end(), in, in + 2 * frames);
        },
        {});
    if (!opened) throw std::runtime_error(opened.error().message());
    stream_ = std::move(*opened);
}

Levels StereoRecorder::listen(std::chrono::milliseconds window) {
    {
        const std::lock_guard lock(mutex_);
        recorded_.clear();
    }
    std::this_thread::sleep_for(window);
    const std::lock_guard lock(mutex_);
    Levels levels;
    const std::size_t frames = recorded_.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        levels.left += recorded_[2 * i] * recorded_[2 * i];
        levels.right += recorded_[2 * i + 1] * recorded_[2 * i + 1];
    }
    // With nothing recorded the levels stay 0 instead of dividing by zero.
    if (frames != 0) {
        levels.left = std::sqrt(levels.left / static_cast<double>(frames));
        levels.right = std::sqrt(levels.right / static_cast<double>(frames));
    }
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        const float before = recorded_[2 * i - 2] + recorded_[2 * i - 1];
        const float now = recorded_[2 * i] + recorded_[2 * i + 1];
        if (before < 0 && now >= 0) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    // n crossings span n - 1 periods: 45 crossings from frame 100 to frame 4900 give 44 * 48000 /
    // 4800 = 440 Hz. A single crossing has no span, so the frequency stays 0.
    if (crossings > 1) levels.frequency_hz = static_cast<double>(crossings - 1) * 48000.0 / static_cast<double>(last - first);
    return levels;
}

}  // namespace orvin::test
