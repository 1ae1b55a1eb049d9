#pragma once
// Sample conversions shared by the capture, encoder and playback paths: 16-bit values from
// scaled floats are clamped and truncated toward zero, never rounded.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvin::voice {

inline constexpr std::uint32_t engine_rate = 48000;
inline constexpr std::size_t frame_samples = 480;  // one 10 ms Opus frame at 48 kHz
using PcmFrame = std::array<std::int16_t, frame_samples>;

// A value already scaled to the 16-bit range; NaN (from a broken device or resampler) is silence.
inline std::int16_t clamp_to_i16(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
}

// A float sample of nominal range -1..1.
inline std::int16_t float_to_i16(double value) { return clamp_to_i16(value * 32767.0); }

// The gain is applied only when it differs from 1 by more than 0.001.
inline bool gain_applies(float gain) { return std::fabs(gain - 1.0f) > 0.001f; }

}  // namespace orvin::voice
