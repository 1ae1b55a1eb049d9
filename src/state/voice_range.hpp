#pragma once
// A player's voice range in game units: what the bridge assumes until told, and the one rule for
// a range the player, another bridge or a voice packet asks for.
#include <algorithm>
#include <cmath>
#include <optional>

namespace orvin::state {

inline constexpr float default_voice_range = 2100.0f;
inline constexpr float max_voice_range = 10000.0f;

// Finite and above zero (positive zero, negatives and infinities are refused), limited to 10000.
inline std::optional<float> accepted_voice_range(float requested) {
    if (!std::isfinite(requested) || !(requested > 0.0f)) return std::nullopt;
    return std::min(requested, max_voice_range);
}

}  // namespace orvin::state
