#pragma once
// How the listener hears positioned voices: the stereo pan (the default) or binaural rendering
// through a measured set of head-related impulse responses, which the audio engine loads the
// first time it is chosen. Without the set the pan goes on and the choice says why.
#include "common/guarded.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvin::state {

enum class SpatialMode : std::uint8_t { stereo, binaural };

std::string_view spatial_mode_name(SpatialMode mode);
std::optional<SpatialMode> spatial_mode_named(std::string_view name);

// The set binaural rendering needs; the audio engine provides it.
class SpatialSetLoader {
public:
    virtual ~SpatialSetLoader() = default;
    // Reads the set the first time (blocking work); the display text of the error when there is
    // none, which each failed attempt also logs.
    virtual std::optional<std::string> load() = 0;
};

struct SpatialChoice {
    // Writes: start-up (voice.json), /audio/spatial. Reads: playback (once per pass).
    std::atomic<SpatialMode> mode{SpatialMode::stereo};
    // Why binaural rendering cannot be heard while it is chosen. Writes: as the mode. Reads:
    // /audio/diag.
    Guarded<std::optional<std::string>> error;
};

// Chooses `mode`, loading the set for binaural rendering first (blocking work); without a set
// the listener keeps the stereo pan and `choice.error` says why.
void choose_spatial(SpatialChoice& choice, SpatialSetLoader* loader, SpatialMode mode);

// {"mode":"stereo"} or {"mode":"binaural"}.
std::string spatial_json(SpatialMode mode);

}  // namespace orvin::state
