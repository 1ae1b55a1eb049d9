/*
 * Converts spatial modes to and from their text names and switches a SpatialChoice to a requested
 * mode, trying the loader first when that mode is binaural.
 */
#include "state/spatial_choice.hpp"

#include "common/json_text.hpp"

namespace orvin::state {

std::string_view spatial_mode_name(SpatialMode mode) { return mode == SpatialMode::binaural ? "binaural" : "stereo"; }

std::optional<SpatialMode> spatial_mode_named(std::string_view name) {
    if (name == "stereo") return SpatialMode::stereo;
    if (name == "binaural") return SpatialMode::binaural;
    return std::nullopt;
}

void choose_spatial(SpatialChoice& choice, SpatialSetLoader* loader, SpatialMode mode) {
    std::optional<std::string> error;
    if (mode == SpatialMode::binaural) {
        error = loader ? loader->load() : std::optional<std::string>("HRTF set missing: no audio engine to render it");
    }
    // Set before the mode, even when loading failed: binaural then stays chosen with its reason
    // beside it. Choosing stereo stores an empty error, clearing an earlier one.
    choice.error.set(std::move(error));
    choice.mode.store(mode);
}

std::string spatial_json(SpatialMode mode) {
    return json::ObjectText().add("mode", spatial_mode_name(mode)).compact();
}

}  // namespace orvin::state
