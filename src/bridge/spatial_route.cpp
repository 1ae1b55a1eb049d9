/*
 * Answers reads of the spatial mode from the shared state and turns a posted body into a mode,
 * which is applied through choose_spatial before the same JSON shape is sent back.
 */
#include "bridge/spatial_route.hpp"

#include "bridge/json_body.hpp"

namespace orvin::bridge {
namespace {

state::SpatialMode read_mode(json::ObjectReader& reader) {
    const std::string name = reader.required_string({"mode"});
    const auto mode = state::spatial_mode_named(name);
    // An error already held by the reader is not replaced; after a refusal the stereo below is
    // just a filler value.
    if (!mode && !reader.error()) reader.refuse("mode: unknown variant `" + name + "`, expected `stereo` or `binaural`");
    return mode.value_or(state::SpatialMode::stereo);
}

}  // namespace

Response get_spatial(const state::BridgeState& state) { return json_response(state::spatial_json(state.spatial->mode.load())); }

Response post_spatial(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "SpatialBody", read_mode);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto mode = std::get<state::SpatialMode>(extracted);
    state::choose_spatial(*state.spatial, state.spatial_set.get(), mode);
    return json_response(state::spatial_json(mode));
}

}  // namespace orvin::bridge
