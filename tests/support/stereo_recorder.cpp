/*
 * Captures a sink's monitor as 48 kHz stereo floats and turns a stretch of it into levels. The
 * stream opened by the constructor keeps appending to recorded_ from its callback, with mutex_
 * guarding the buffer. record() clears the buffer, sleeps for the window and returns a copy, which
 * listen() and tones() then measure without holding the lock. The buffer is shared, so overlapping
 * measurements on one recorder would cut into each other.
 */
#include "support/stereo_recorder.hpp"

#include "dsp/biquad.hpp"

#include <array>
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
            // A frame is one left and one right sample, so 480 frames append 960 floats.
            recorded_.insert(recorded_.end(), in, in + 2 * frames);
        },
        {});
    if (!opened) throw std::runtime_error(opened.error().message());
    // The stream is the last member, so it is destroyed before the buffer and the mutex its
    // callback uses.
    stream_ = std::move(*opened);
}

std::vector<float> StereoRecorder::record(std::chrono::milliseconds window) {
    {
        // The inner scope releases the lock before the sleep; held through it, the lock would keep
        // the callback from storing anything during the window.
        const std::lock_guard lock(mutex_);
        recorded_.clear();
    }
    std::this_thread::sleep_for(window);
    const std::lock_guard lock(mutex_);
    return recorded_;
}

std::vector<Levels> StereoRecorder::tones(const std::vector<double>& frequencies, std::chrono::milliseconds window) {
    const std::vector<float> recorded = record(window);
    // A bridge plays a little faster or slower while its playout trims or stretches a speaker's
    // delay, and the tone moves as much: what lies in a band around it is taken for it, through
    // four poles on each side.
    const auto band_amplitude = [&](std::size_t channel, double frequency) {
        // The band edges sit 7 % either side of the tone: for 440 Hz they are 409.2 Hz and 470.8
        // Hz.
        const auto high = voice::high_pass_coefficients(frequency * (1.0 - pitch_drift), 48000.0);
        const auto low = voice::low_pass_coefficients(frequency * (1.0 + pitch_drift), 48000.0);
        // Each pass needs a filter state of its own, and a fresh set per call keeps one channel or
        // tone from leaking into the next.
        std::array<voice::Biquad, 4> sections;
        double power = 0.0;
        std::size_t counted = 0;
        const std::size_t frames = recorded.size() / 2;
        for (std::size_t i = 0; i < frames; ++i) {
            float x = recorded[2 * i + channel];
            x = sections[1].process(sections[0].process(x, high), high);
            x = sections[3].process(sections[2].process(x, low), low);
            if (i < 4800) continue;  // the filters settle in the first 100 ms
            power += static_cast<double>(x) * x;
            ++counted;
        }
        // A sine's mean square is half its squared amplitude, so doubling it before the root gives
        // the amplitude: a peak of 0.5 has a mean square of 0.125 and yields 0.5. A recording of
        // 100 ms or less has nothing left to count and yields 0.
        return counted == 0 ? 0.0 : std::sqrt(2.0 * power / static_cast<double>(counted));
    };
    std::vector<Levels> levels;
    for (const double frequency : frequencies) levels.push_back({band_amplitude(0, frequency), band_amplitude(1, frequency), frequency});
    return levels;
}

Levels StereoRecorder::listen(std::chrono::milliseconds window) {
    const std::vector<float> recorded = record(window);
    Levels levels;
    const std::size_t frames = recorded.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        levels.left += recorded[2 * i] * recorded[2 * i];
        levels.right += recorded[2 * i + 1] * recorded[2 * i + 1];
    }
    if (frames != 0) {
        levels.left = std::sqrt(levels.left / static_cast<double>(frames));
        levels.right = std::sqrt(levels.right / static_cast<double>(frames));
    }
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        const float before = recorded[2 * i - 2] + recorded[2 * i - 1];
        const float now = recorded[2 * i] + recorded[2 * i + 1];
        if (before < 0 && now >= 0) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    // Crossings bound whole periods, one fewer than their number: crossings at frames 100, 200 and
    // 300 give 2 * 48000 / 200 = 480 Hz. With fewer than two there is no period to measure, and
    // the frequency stays 0.
    if (crossings > 1) levels.frequency_hz = static_cast<double>(crossings - 1) * 48000.0 / static_cast<double>(last - first);
    return levels;
}

}  // namespace orvin::test
