/*
 * Answers reads and patches of the processing settings with the same JSON, built from the settings
 * and the capture figures.
 */
#include "bridge/processing_route.hpp"

#include "bridge/json_body.hpp"

namespace orvin::bridge {

Response get_processing(const state::BridgeState& state) {
    return json_response(state::processing_json(state.processing->get(), *state.capture_figures));
}

Response post_processing(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "state::ProcessingPatch", state::read_processing_patch);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    // The patch is applied and the result copied out in one with() call, so the answer shows the
    // settings as this request left them, not as a later request may have changed them.
    const state::ProcessingSettings updated = state.processing->with([&](state::ProcessingSettings& s) {
        state::apply_patch(s, std::get<state::ProcessingPatch>(extracted));
        return s;
    });
    return json_response(state::processing_json(updated, *state.capture_figures));
}

}  // namespace orvin::bridge
