/*
 * Answers the audio requests by reading and writing the cells of the shared BridgeState. The
 * handlers that take a body first pass it through extract_json, which yields either the parsed
 * value or a finished rejection; a rejection is returned before any state is touched. Device
 * switches go to the capture or playback control and then persist the pair of devices in use,
 * while changed settings stay in memory until post_save gathers them into one VoicePrefs record.
 * Each cell is read or changed on its own, so values from two cells need not belong to the same
 * moment.
 */
#include "bridge/audio_routes.hpp"

#include "bridge/json_body.hpp"
#include "common/json_text.hpp"
#include "local/voice_prefs.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::bridge {
namespace {

constexpr const char* range_refused = "range_units must be positive";

struct DeviceRequest {
    std::string kind;
    std::optional<std::string> name;
};

struct SourceRangeBody {
    std::string name;
    float range_units = 0;
};

Response range_response(float range) { return json_response(json::ObjectText().add("range_units", range).compact()); }

// Success and failure share one shape, so a client can test ok first: either selected holds the
// device name and error is null, or the other way round.
Response device_answer(const Result<std::string>& result) {
    json::ObjectText body;
    if (result) {
        body.add("ok", true).add_raw("error", "null").add("selected", std::string_view(*result));
    } else {
        body.add("ok", false).add("error", std::string_view(result.error().message())).add_raw("selected", "null");
    }
    return json_response(body.compact());
}

Result<std::string> switch_input(const state::BridgeState& state, const std::optional<std::string>& name) {
    const auto control = state.capture_control->get();
    if (!control) return Error("capture not initialized");
    auto switched = control->switch_device(name);
    // Done only after a successful switch and read back from the controls, so the saved pair holds
    // the new input beside the output in use; a failed switch leaves the saved choice alone.
    if (switched) local::persist_device_choice(current_input_device(state), current_output_device(state));
    return switched;
}

Result<std::string> switch_output(const state::BridgeState& state, const std::optional<std::string>& name) {
    const auto control = state.playback_control->get();
    if (!control) return Error("playback not initialized — ningún output respondió");
    auto switched = control->switch_device(name);
    if (!switched) {
        // Kept in the shared state besides being returned, so the failure can still be read after
        // this answer; the next successful switch clears it.
        state.playback_error->set(switched.error().message());
        return switched;
    }
    state.playback_error->set(std::nullopt);
    state.stats->playback_ok.set(true);
    local::persist_device_choice(current_input_device(state), current_output_device(state));
    return switched;
}

// The players the listener set a volume or mute for.
std::map<std::string, state::PlayerSetting> saved_players(const state::BridgeState& state) {
    // The result is built of copies under the lock, so the caller can use it once the lock is
    // gone. Entries whose setting is empty are skipped.
    return state.listener_choices->with([](const state::ListenerChoices& choices) {
        std::map<std::string, state::PlayerSetting> players;
        for (const auto& [name, player] : choices.players) {
            if (player.setting) players.emplace(name, *player.setting);
        }
        return players;
    });
}

}  // namespace

std::optional<std::string> current_input_device(const state::BridgeState& state) {
    // The cell lock is kept while the control's own name holder is read.
    return state.capture_control->with(
        [](const auto& control) { return control ? control->current_device_name() : std::nullopt; });
}

std::optional<std::string> current_output_device(const state::BridgeState& state) {
    return state.playback_control->with([](const auto& control) -> std::optional<std::string> {
        if (!control) return std::nullopt;
        return control->output_name();
    });
}

Response get_settings(const state::BridgeState& state) { return json_response(state::settings_json(state.settings->get())); }

Response post_settings(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "state::AudioPatch", state::read_audio_patch);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    // The lambda returns a copy made in the same locked step as the patch, so the answer shows the
    // settings this request produced even if another request changes them right afterwards.
    const state::AudioSettings updated = state.settings->with([&](state::AudioSettings& s) {
        state::apply_patch(s, std::get<state::AudioPatch>(extracted));
        return s;
    });
    // Called after the new values are stored. Without a capture control the settings are stored
    // and answered all the same.
    if (const auto capture = state.capture_control->get()) capture->settings_changed();
    return json_response(state::settings_json(updated));
}

Response post_save(const state::BridgeState& state) {
    // settings_prefs covers what comes from the settings and processing cells; the fields below
    // come from other cells. A preference added to VoicePrefs has to be filled in one of the two
    // places, or this route saves it unset.
    local::VoicePrefs prefs = local::settings_prefs(state.settings->get(), state.processing->get());
    prefs.input = current_input_device(state);
    prefs.output = current_output_device(state);
    prefs.position_source = state.game_positions->with([](const state::GamePositions& p) { return p.source; });
    prefs.players = saved_players(state);
    prefs.spatial = state.spatial->mode.load();
    local::save_prefs(prefs);
    return empty_response();
}

Response get_devices(const state::BridgeState& state) {
    const state::DeviceList list = state.device_lister ? state.device_lister->list_devices() : state::DeviceList{};
    auto names = [](const std::vector<std::string>& all) {
        std::string text = "[";
        // The comma goes before every element but the first, giving ["a","b"] for two names and []
        // for none.
        for (std::size_t i = 0; i < all.size(); ++i) text += (i == 0 ? "" : ",") + json::string(all[i]);
        return text + "]";
    };
    return json_response(json::ObjectText()
                             .add("input_current", list.input_current)
                             .add_raw("input_devices", names(list.input_devices))
                             .add("output_current", list.output_current)
                             .add_raw("output_devices", names(list.output_devices))
                             .compact());
}

Response post_device(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "SelectDeviceReq", [](json::ObjectReader& r) {
        return DeviceRequest{r.required_string({"kind"}), r.optional_string({"name"})};
    });
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto& device = std::get<DeviceRequest>(extracted);
    if (device.kind == "input") return device_answer(switch_input(state, device.name));
    if (device.kind == "output") return device_answer(switch_output(state, device.name));
    // An unknown kind is answered in the shape of a failed switch, not as a rejection of the body,
    // and no device is touched.
    return device_answer(Error("kind must be 'input' or 'output'"));
}

Response get_mic_level(const state::BridgeState& state) {
    // The shared level is in thousandths: a stored 250 is answered as 0.25.
    const float level = static_cast<float>(state.mic_level->load()) / 1000.0f;
    return json_response(json::ObjectText().add("level", level).compact());
}

Response get_voice_range(const state::BridgeState& state) { return range_response(state.voice_range->get()); }

Response post_voice_range(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "VoiceRangeBody",
                                  [](json::ObjectReader& r) { return r.required_f32({"range_units"}); });
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto range = state::accepted_voice_range(std::get<float>(extracted));
    if (!range) return text_response(http::status::bad_request, range_refused);
    // What accepted_voice_range returned is stored and answered, not the raw number of the body,
    // so the client sees the range in force.
    state.voice_range->set(*range);
    return range_response(*range);
}

Response get_source_ranges(const state::BridgeState& state) {
    const auto ranges = state.source_ranges->get();
    json::ObjectText inner;
    for (const auto& [name, range] : ranges) inner.add(name, range);
    return json_response(json::ObjectText().add_raw("ranges", inner.compact()).compact());
}

Response post_source_range(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "SourceRangeBody", [](json::ObjectReader& r) {
        return SourceRangeBody{r.required_string({"name"}), r.required_f32({"range_units"})};
    });
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto& body = std::get<SourceRangeBody>(extracted);
    // Both checks come before the map is touched, the range first: a body with a bad range and an
    // empty name hears about the range.
    const auto range = state::accepted_voice_range(body.range_units);
    if (!range) return text_response(http::status::bad_request, range_refused);
    if (body.name.empty()) return text_response(http::status::bad_request, "name required");
    // The entry is created on first use and overwritten later, so a name has at most one range.
    state.source_ranges->with([&](auto& ranges) { ranges[body.name] = *range; });
    return empty_response();
}

Response get_identity(const state::BridgeState& state) {
    return json_response(json::ObjectText().add("mumble_username", std::string_view(state.mumble_username)).compact());
}

}  // namespace orvin::bridge
