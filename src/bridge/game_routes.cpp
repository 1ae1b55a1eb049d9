/*
 * Turns JSON bodies into a position report or a source choice and stores them in the
 * game_positions cell. The read functions are handed to extract_json and signal failure through
 * the reader's error, so what they return counts only when the reader has none. A report is read
 * in full and stamped with its arrival time before it replaces the previous one under the cell's
 * lock, so a refused body changes nothing.
 */
#include "bridge/game_routes.hpp"

#include "bridge/json_body.hpp"
#include "common/json_text.hpp"

#include <cmath>
#include <utility>

namespace orvin::bridge {
namespace {

// A coordinate of a player's entry: a number, and a finite one.
float coordinate(json::ObjectReader& entry, const char* key) {
    const float value = entry.required_f32({key});
    // Tested only while the entry has no error, so a missing or mistyped member is not judged by
    // the value returned in its place.
    if (!entry.error() && !std::isfinite(value)) {
        entry.refuse(std::string(key) + ": invalid value: " + refused_number_text(value) + ", expected a finite number");
    }
    return value;
}

std::string source_json(state::PositionSource source) {
    return json::ObjectText().add("source", state::position_source_name(source)).compact();
}

state::PositionSource read_source(json::ObjectReader& r) {
    r.refuse_unknown({"source"});
    const std::string name = r.required_string({"source"});
    if (r.error()) return state::PositionSource::speaker;
    const auto source = state::position_source_named(name);
    if (!source) r.refuse("source: invalid value: string " + nlohmann::json(name).dump() + ", expected `speaker` or `game`");
    return source.value_or(state::PositionSource::speaker);
}

}  // namespace

state::GameReport read_game_players(json::ObjectReader& r) {
    state::GameReport report;
    r.refuse_unknown({"players"});
    const nlohmann::json* players = r.optional_member({"players"});
    if (r.error()) return report;
    if (players == nullptr) {
        r.refuse("missing field `players`");
        return report;
    }
    if (!players->is_array()) {
        r.refuse(json::invalid_type("players", *players, "a sequence"));
        return report;
    }
    // Checked before the loop, so an oversized list costs no reading of entries. The message
    // spells out 512 itself and has to change together with max_game_players.
    if (players->size() > state::max_game_players) {
        r.refuse("players: invalid length " + std::to_string(players->size()) + ", expected at most 512 entries");
        return report;
    }
    for (std::size_t i = 0; i < players->size(); ++i) {
        const nlohmann::json& entry = (*players)[i];
        // Names the entry in error texts, counting from 0: the third is players[2].
        const std::string path = "players[" + std::to_string(i) + "]";
        if (!entry.is_object()) {
            r.refuse(json::invalid_type(path, entry, "struct PlayerPlace"));
            return report;
        }
        json::ObjectReader e(entry, path);
        std::string name = e.required_string({"name"});
        state::GamePlace place{coordinate(e, "x"), coordinate(e, "y"), coordinate(e, "z"), e.required_string({"cell_id"})};
        if (!e.error() && name.empty()) e.refuse("name: must not be empty");
        if (e.error()) {
            // The entry has a reader of its own, so its error must be handed on to the outer one;
            // otherwise the body would pass with players missing.
            r.refuse(*e.error());
            return report;
        }
        report.players.insert_or_assign(std::move(name), std::move(place));
    }
    return report;
}

Response post_game_players(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "GamePlayers", read_game_players);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    auto report = std::make_shared<state::GameReport>(std::move(std::get<state::GameReport>(extracted)));
    report->received = clock::Monotonic::now();
    // The previous report is freed here, after the lock, never by a reader.
    const auto previous = state.game_positions->with([&](state::GamePositions& positions) {
        // The whole report is swapped, not merged: a player absent from this request has no place
        // in the new one.
        return std::exchange(positions.report, std::move(report));
    });
    return empty_response();
}

Response get_position_source(const state::BridgeState& state) {
    return json_response(source_json(state.game_positions->with([](const auto& p) { return p.source; })));
}

Response post_position_source(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "PositionSourceBody", read_source);
    if (auto* rejection = std::get_if<Response>(&extracted)) return std::move(*rejection);
    const auto source = std::get<state::PositionSource>(extracted);
    // This changes the shared state only; post_save is what copies the source into the saved
    // preferences.
    state.game_positions->with([&](state::GamePositions& positions) { positions.source = source; });
    return json_response(source_json(source));
}

}  // namespace orvin::bridge
