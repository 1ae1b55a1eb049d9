/*
 * Supplies a table of HTTP requests to the control API, each with the status and body the bridge
 * must answer, so that different suites can run the same checks. A suite calls route_exchanges()
 * and sends the request of each entry to a bridge. The shared strings hold the start-up answers
 * and the common opening of the 422 answers, and game_players_body builds the two bodies that sit
 * at and just above the size limit of /players. Entries don't build on each other, so each needs a
 * bridge whose state no other entry has changed.
 */
#pragma once
// The control API's answers, route by route: the table both the in-process server's suite and
// the program's process suite (Linux, and Windows under Wine) check.
#include <boost/beast/http/verb.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace orvin::test {

// The whole answer in the start-up state, not just the changed keys: a POST to /audio/settings
// returns all six values too. An empty patch must therefore give exactly this text. As an inline
// variable it is initialised before any namespace-scope variable defined further down in an
// including file, so such a variable may be filled from route_exchanges().
inline const std::string default_settings =
    R"({"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,"gain_input":1.0,"gain_output":1.0})";
// Opens the body of each 422 answer in the table. What follows is the path to the offending value,
// if there is one, and then the reason: "players[0].x: invalid type: ..." for a nested value,
// "auto_gain: ..." for a top-level one, and no path when the body itself has the wrong type or
// lacks a top-level field. List positions in a path count from 0. The 400 answers don't carry this
// prefix.
inline const std::string shape_prefix = "Failed to deserialize the JSON body into the target type: ";
// Four switches followed by three measured figures. The figures are output only: a POST that sends
// processed_level 1 and echo_erle_db 40 is accepted, yet the answer still shows 0.0 and null. The
// two raw literals are joined by the compiler into one line of JSON without a break.
inline const std::string default_processing =
    R"({"noise_suppression":true,"echo_cancellation":true,"auto_gain":true,"voice_activation":false,)"
    R"("processed_level":0.0,"voice_probability":0.0,"echo_erle_db":null})";

// One request and the answer it gets from a bridge in its start-up state, with no Mumble session.
struct Exchange {
    // Identifies the entry in test output, so it should stay unique. Letters, digits and
    // underscores are the characters GoogleTest accepts if a suite also uses it to name a
    // parameterised test. The pointer is not owned; the table fills it with string literals, which
    // live as long as the program.
    const char* name;
    // Method and path choose the route together. A known path with a method it doesn't serve gets
    // 405, as PUT on /audio/processing, DELETE on /audio/settings and GET on /players do, while a
    // path with no route, /nope, gets 404.
    boost::beast::http::verb method;
    // Begins with a slash and holds no host or port, so the same table works against any bridge a
    // suite has started.
    const char* path;
    // Routes that read JSON answer 415 when the header is missing or names another type, even if
    // the body would parse; parameters such as a charset are allowed. /audio/save shows the other
    // case: it takes no header and a body that isn't JSON, and still answers 200.
    const char* content_type;  // nullptr: no header
    // A std::string rather than a pointer because some bodies are built at run time. Null in a
    // patch counts as an absent key, as with mute_input, noise_suppression or a player's muted.
    // Unknown keys are treated differently by route: settings, processing and spatial ignore them,
    // while player, party, players and position-source refuse them with 422.
    std::string body;
    // 422 means the body has the wrong shape, or a value its field doesn't allow. 400 is kept for
    // the two range routes, when the shape is right but the range isn't positive or the source
    // name is empty. A refused device choice is neither: /audio/device answers 200 and reports the
    // failure through "ok":false in the body.
    unsigned status;
    // Empty for 404 and 405, and for the POST routes that only acknowledge, such as /talking,
    // /players and /audio/occlusion. Floats in a 200 answer keep a decimal part, so a volume sent
    // as 2 comes back as 2.0. A range of 1.1 must come back as 1.1, whereas a float simply widened
    // to double would print as 1.100000023841858.
    std::string expected_body;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Exchange. Without it a failing parameter would be printed as raw bytes; printing the name alone
// also keeps a body of hundreds of players out of the report.
inline void PrintTo(const Exchange& e, std::ostream* os) { *os << e.name; }

// A /players body of `count` entries, each a player of its own.
inline std::string game_players_body(int count) {
    // A count of 0 or less skips the loop and leaves {"players":[]}, which the route accepts as
    // nobody seen.
    std::string body = R"({"players":[)";
    for (int i = 0; i < count; ++i) {
        // The comma goes in front of each entry but the first, so the list never ends in one. The
        // std::string around the raw literal is needed because two C strings can't be joined with
        // +. With count 2 the entries are p0 at x 0 and p1 at x 1, both with y 0.5 and z -2; the
        // running number in the name is what keeps them distinct players.
        body += (i == 0 ? "" : ",") + std::string(R"({"name":"p)") + std::to_string(i) + R"(","x":)" + std::to_string(i) +
                R"(,"y":0.5,"z":-2,"cell_id":"Riverside"})";
    }
    return body + "]}";
}

// Each entry is judged against a fresh start-up state. For example, gain_clamped_high turns
// hard_mute on and sets gain_input to 4.0, yet the entry after it expects hard_mute false and
// gain_input 1.0. Sending the whole table to one bridge would fail there, and the order of entries
// carries no meaning. When a default changes, the full answers written out in the patch entries
// need the same change as the shared strings above.
inline std::vector<Exchange> route_exchanges() {
    namespace http = boost::beast::http;
    // Points to a string literal, so the copies stored in the returned entries stay valid after
    // this function ends. Entries that test the header itself pass nullptr or another type in its
    // place.
    const char* json = "application/json";
    // Out-of-range numbers are handled in two ways. Gains and the voice range are limited: 7.5
    // becomes 4.0, -1 becomes 0.0 and 50000 becomes 10000.0. A volume outside 0 to 2 or an
    // occlusion above 1 is refused with 422 instead. 1e39 exceeds the largest float, about 3.4e38,
    // so it turns into infinity and is refused. Limits are tested from both sides where it
    // matters: 4294967295 fits u32 and 4294967296 doesn't; 512 players pass and 513 don't. Party
    // names sent twice are kept once, in order of first appearance.
    return {
        Exchange{"settings_read", http::verb::get, "/audio/settings", nullptr, "", 200, default_settings},
        Exchange{"empty_patch_changes_nothing", http::verb::post, "/audio/settings", json, "{}", 200, default_settings},
        Exchange{"gain_clamped_high", http::verb::post, "/audio/settings", json, R"({"gain_input":7.5,"hard_mute":true})", 200,
                 R"({"mute_input":true,"mute_output":false,"hard_mute":true,"output_gate_open":false,"gain_input":4.0,"gain_output":1.0})"},
        Exchange{"gain_clamped_low_and_null_ignored", http::verb::post, "/audio/settings", json,
                 R"({"gain_output":-1,"mute_input":null,"extra":[1,2]})", 200,
                 R"({"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,"gain_input":1.0,"gain_output":0.0})"},
        Exchange{"json_with_charset_accepted", http::verb::post, "/audio/settings", "application/json; charset=utf-8", "{}", 200,
                 default_settings},
        Exchange{"missing_content_type", http::verb::post, "/audio/settings", nullptr, "{}", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"other_content_type", http::verb::post, "/pos", "text/plain", "{}", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"wrong_type_names_field", http::verb::post, "/audio/settings", json, R"({"gain_input":"loud"})", 422,
                 shape_prefix + "gain_input: invalid type: string \"loud\", expected f32"},
        Exchange{"not_an_object", http::verb::post, "/audio/settings", json, "[1]", 422,
                 shape_prefix + "invalid type: sequence, expected struct state::AudioPatch"},
        Exchange{"processing_read", http::verb::get, "/audio/processing", nullptr, "", 200, default_processing},
        Exchange{"processing_patched_figures_ignored", http::verb::post, "/audio/processing", json,
                 R"({"voice_activation":true,"noise_suppression":null,"processed_level":1,"echo_erle_db":40})", 200,
                 R"({"noise_suppression":true,"echo_cancellation":true,"auto_gain":true,"voice_activation":true,)"
                 R"("processed_level":0.0,"voice_probability":0.0,"echo_erle_db":null})"},
        Exchange{"processing_all_off", http::verb::post, "/audio/processing", json,
                 R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})", 200,
                 R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false,"voice_activation":false,)"
                 R"("processed_level":0.0,"voice_probability":0.0,"echo_erle_db":null})"},
        Exchange{"processing_wrong_type", http::verb::post, "/audio/processing", json, R"({"auto_gain":1})", 422,
                 shape_prefix + "auto_gain: invalid type: integer `1`, expected a boolean"},
        Exchange{"processing_not_an_object", http::verb::post, "/audio/processing", json, "true", 422,
                 shape_prefix + "invalid type: boolean `true`, expected struct state::ProcessingPatch"},
        Exchange{"processing_missing_content_type", http::verb::post, "/audio/processing", nullptr, "{}", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"processing_other_method", http::verb::put, "/audio/processing", json, "{}", 405, ""},
        Exchange{"spatial_read", http::verb::get, "/audio/spatial", nullptr, "", 200, R"({"mode":"stereo"})"},
        Exchange{"spatial_binaural", http::verb::post, "/audio/spatial", json, R"({"mode":"binaural"})", 200,
                 R"({"mode":"binaural"})"},
        Exchange{"spatial_stereo", http::verb::post, "/audio/spatial", json, R"({"mode":"stereo","other":1})", 200,
                 R"({"mode":"stereo"})"},
        Exchange{"spatial_unknown_mode", http::verb::post, "/audio/spatial", json, R"({"mode":"surround"})", 422,
                 shape_prefix + "mode: unknown variant `surround`, expected `stereo` or `binaural`"},
        Exchange{"spatial_missing_mode", http::verb::post, "/audio/spatial", json, "{}", 422,
                 shape_prefix + "missing field `mode`"},
        Exchange{"spatial_wrong_type", http::verb::post, "/audio/spatial", json, R"({"mode":1})", 422,
                 shape_prefix + "mode: invalid type: integer `1`, expected a string"},
        Exchange{"spatial_missing_content_type", http::verb::post, "/audio/spatial", nullptr, "{}", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"voice_range_read", http::verb::get, "/audio/voice-range", nullptr, "", 200, R"({"range_units":2100.0})"},
        Exchange{"voice_range_limited", http::verb::post, "/audio/voice-range", json, R"({"range_units":50000})", 200,
                 R"({"range_units":10000.0})"},
        Exchange{"voice_range_fraction", http::verb::post, "/audio/voice-range", json, R"({"range_units":1.1})", 200,
                 R"({"range_units":1.1})"},
        Exchange{"voice_range_zero", http::verb::post, "/audio/voice-range", json, R"({"range_units":0})", 400,
                 "range_units must be positive"},
        Exchange{"voice_range_negative_zero", http::verb::post, "/audio/voice-range", json, R"({"range_units":-0.0})", 400,
                 "range_units must be positive"},
        Exchange{"voice_range_beyond_float", http::verb::post, "/audio/voice-range", json, R"({"range_units":1e39})", 400,
                 "range_units must be positive"},
        Exchange{"voice_range_missing", http::verb::post, "/audio/voice-range", json, R"({})", 422,
                 shape_prefix + "missing field `range_units`"},
        Exchange{"source_range_range_checked_first", http::verb::post, "/audio/source-range", json,
                 R"({"name":"","range_units":-1})", 400, "range_units must be positive"},
        Exchange{"source_range_needs_name", http::verb::post, "/audio/source-range", json, R"({"name":"","range_units":5})", 400,
                 "name required"},
        Exchange{"source_ranges_empty", http::verb::get, "/audio/source-range", nullptr, "", 200, R"({"ranges":{}})"},
        Exchange{"device_kind_case_sensitive", http::verb::post, "/audio/device", json, R"({"kind":"Input"})", 200,
                 R"({"ok":false,"error":"kind must be 'input' or 'output'","selected":null})"},
        Exchange{"device_input_without_session", http::verb::post, "/audio/device", json, R"({"kind":"input","name":null})", 200,
                 R"({"ok":false,"error":"capture not initialized","selected":null})"},
        Exchange{"device_output_without_session", http::verb::post, "/audio/device", json, R"({"kind":"output","name":"X"})", 200,
                 R"({"ok":false,"error":"playback not initialized — ningún output respondió","selected":null})"},
        Exchange{"device_kind_required", http::verb::post, "/audio/device", json, R"({"name":"X"})", 422,
                 shape_prefix + "missing field `kind`"},
        Exchange{"mic_level", http::verb::get, "/audio/mic_level", nullptr, "", 200, R"({"level":0.0})"},
        Exchange{"identity_without_user", http::verb::get, "/audio/identity", nullptr, "", 200, R"({"mumble_username":""})"},
        Exchange{"unknown_path", http::verb::get, "/nope", nullptr, "", 404, ""},
        Exchange{"known_path_other_method", http::verb::delete_, "/audio/settings", nullptr, "", 405, ""},
        Exchange{"save_answers_empty", http::verb::post, "/audio/save", nullptr, "ignored", 200, ""},
        Exchange{"talking_missing_formids", http::verb::post, "/talking", json, "{}", 422, shape_prefix + "missing field `formids`"},
        Exchange{"talking_fraction", http::verb::post, "/talking", json, R"({"formids":[1,1.5]})", 422,
                 shape_prefix + "formids[1]: invalid type: floating point `1.5`, expected u32"},
        Exchange{"talking_negative", http::verb::post, "/talking", json, R"({"formids":[-1]})", 422,
                 shape_prefix + "formids[0]: invalid value: integer `-1`, expected u32"},
        Exchange{"talking_too_large", http::verb::post, "/talking", json, R"({"formids":[4294967296]})", 422,
                 shape_prefix + "formids[0]: invalid value: integer `4294967296`, expected u32"},
        Exchange{"talking_max_u32", http::verb::post, "/talking", json, R"({"formids":[4294967295]})", 200, ""},
        Exchange{"players_none_set", http::verb::get, "/audio/player", nullptr, "", 200, R"({"players":[]})"},
        Exchange{"player_volume", http::verb::post, "/audio/player", json, R"({"name":"Ana","volume":0.5})", 200,
                 R"({"name":"Ana","volume":0.5,"muted":false})"},
        Exchange{"player_muted_before_arriving", http::verb::post, "/audio/player", json,
                 R"({"name":"Nobody Yet","muted":true})", 200, R"({"name":"Nobody Yet","volume":1.0,"muted":true})"},
        Exchange{"player_loudest", http::verb::post, "/audio/player", json, R"({"name":"Bo","volume":2,"muted":null})", 200,
                 R"({"name":"Bo","volume":2.0,"muted":false})"},
        Exchange{"player_name_required", http::verb::post, "/audio/player", json, R"({"volume":1})", 422,
                 shape_prefix + "missing field `name`"},
        Exchange{"player_name_empty", http::verb::post, "/audio/player", json, R"({"name":"","volume":1})", 422,
                 shape_prefix + "name: must not be empty"},
        Exchange{"player_volume_above_two", http::verb::post, "/audio/player", json, R"({"name":"Cy","volume":2.5})", 422,
                 shape_prefix + "volume: invalid value: floating point `2.5`, expected a volume from 0 to 2"},
        Exchange{"player_volume_negative", http::verb::post, "/audio/player", json, R"({"name":"Cy","volume":-0.1})", 422,
                 shape_prefix + "volume: invalid value: floating point `-0.1`, expected a volume from 0 to 2"},
        Exchange{"player_volume_beyond_float", http::verb::post, "/audio/player", json, R"({"name":"Cy","volume":1e39})",
                 422, shape_prefix + "volume: invalid value: floating point `inf`, expected a volume from 0 to 2"},
        Exchange{"player_muted_not_boolean", http::verb::post, "/audio/player", json, R"({"name":"Cy","muted":1})", 422,
                 shape_prefix + "muted: invalid type: integer `1`, expected a boolean"},
        Exchange{"player_other_key", http::verb::post, "/audio/player", json, R"({"name":"Cy","gain":1})", 422,
                 shape_prefix + "unknown field `gain`, expected one of `name`, `volume`, `muted`"},
        Exchange{"occlusion_accepted", http::verb::post, "/audio/occlusion", json, R"({"players":{"Ana":0.5,"Dee":1}})",
                 200, ""},
        Exchange{"occlusion_above_one", http::verb::post, "/audio/occlusion", json, R"({"players":{"Ana":1.5}})", 422,
                 shape_prefix + "players.Ana: invalid value: floating point `1.5`, expected an occlusion from 0 to 1"},
        Exchange{"occlusion_not_a_number", http::verb::post, "/audio/occlusion", json, R"({"players":{"Ana":"wall"}})",
                 422, shape_prefix + "players.Ana: invalid type: string \"wall\", expected f32"},
        Exchange{"occlusion_needs_players", http::verb::post, "/audio/occlusion", json, R"({})", 422,
                 shape_prefix + "missing field `players`"},
        Exchange{"occlusion_empty_name", http::verb::post, "/audio/occlusion", json, R"({"players":{"":0.5}})", 422,
                 shape_prefix + "players: a name must not be empty"},
        Exchange{"party_none", http::verb::get, "/audio/party", nullptr, "", 200, R"({"members":[],"talk":false})"},
        Exchange{"party_members_once_each", http::verb::post, "/audio/party", json,
                 R"({"members":["Ana","Bo","Ana"],"talk":false})", 200,
                 R"({"members":[{"name":"Ana","connected":false},{"name":"Bo","connected":false}],"talk":false})"},
        Exchange{"party_left", http::verb::post, "/audio/party", json, R"({"members":[]})", 200,
                 R"({"members":[],"talk":false})"},
        Exchange{"party_too_many", http::verb::post, "/audio/party", json,
                 R"({"members":["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17","18","19",)"
                 R"("20","21","22","23","24","25","26","27","28","29","30","31","32","33"]})",
                 422, shape_prefix + "members: invalid length 33, expected at most 32 names"},
        Exchange{"party_empty_name", http::verb::post, "/audio/party", json, R"({"members":["Ana",""]})", 422,
                 shape_prefix + "members: a name must not be empty"},
        Exchange{"party_talk_not_boolean", http::verb::post, "/audio/party", json, R"({"talk":"yes"})", 422,
                 shape_prefix + "talk: invalid type: string \"yes\", expected a boolean"},
        Exchange{"party_other_key", http::verb::post, "/audio/party", json, R"({"member":["Ana"]})", 422,
                 shape_prefix + "unknown field `member`, expected one of `members`, `talk`"},
        Exchange{"game_players_accepted", http::verb::post, "/players", json,
                 R"({"players":[{"name":"bob","x":0,"y":-12.5,"z":3,"cell_id":"Riverside"},{"name":"Ana","x":1e4,"y":0,"z":0,"cell_id":""}]})",
                 200, ""},
        Exchange{"game_players_none_seen", http::verb::post, "/players", json, R"({"players":[]})", 200, ""},
        Exchange{"game_players_needs_players", http::verb::post, "/players", json, R"({})", 422,
                 shape_prefix + "missing field `players`"},
        Exchange{"game_players_not_a_list", http::verb::post, "/players", json, R"({"players":{"bob":1}})", 422,
                 shape_prefix + "players: invalid type: map, expected a sequence"},
        Exchange{"game_players_entry_not_an_object", http::verb::post, "/players", json, R"({"players":["bob"]})", 422,
                 shape_prefix + "players[0]: invalid type: string \"bob\", expected struct PlayerPlace"},
        Exchange{"game_players_missing_coordinate", http::verb::post, "/players", json,
                 R"({"players":[{"name":"bob","x":0,"y":0,"z":0,"cell_id":"A"},{"name":"cy","x":0,"z":0,"cell_id":"A"}]})", 422,
                 shape_prefix + "players[1]: missing field `y`"},
        Exchange{"game_players_coordinate_not_a_number", http::verb::post, "/players", json,
                 R"({"players":[{"name":"bob","x":"near","y":0,"z":0,"cell_id":"A"}]})", 422,
                 shape_prefix + "players[0].x: invalid type: string \"near\", expected f32"},
        Exchange{"game_players_coordinate_beyond_float", http::verb::post, "/players", json,
                 R"({"players":[{"name":"bob","x":0,"y":0,"z":-1e39,"cell_id":"A"}]})", 422,
                 shape_prefix + "players[0].z: invalid value: floating point `-inf`, expected a finite number"},
        Exchange{"game_players_cell_not_a_string", http::verb::post, "/players", json,
                 R"({"players":[{"name":"bob","x":0,"y":0,"z":0,"cell_id":7}]})", 422,
                 shape_prefix + "players[0].cell_id: invalid type: integer `7`, expected a string"},
        Exchange{"game_players_empty_name", http::verb::post, "/players", json,
                 R"({"players":[{"name":"","x":0,"y":0,"z":0,"cell_id":"A"}]})", 422,
                 shape_prefix + "players[0].name: must not be empty"},
        Exchange{"game_players_too_many", http::verb::post, "/players", json, game_players_body(513), 422,
                 shape_prefix + "players: invalid length 513, expected at most 512 entries"},
        Exchange{"game_players_most", http::verb::post, "/players", json, game_players_body(512), 200, ""},
        Exchange{"game_players_other_key", http::verb::post, "/players", json, R"({"players":[],"cells":[]})", 422,
                 shape_prefix + "unknown field `cells`, expected one of `players`"},
        Exchange{"game_players_missing_content_type", http::verb::post, "/players", nullptr, R"({"players":[]})", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"game_players_other_method", http::verb::get, "/players", nullptr, "", 405, ""},
        Exchange{"position_source_read", http::verb::get, "/audio/position-source", nullptr, "", 200, R"({"source":"speaker"})"},
        Exchange{"position_source_game", http::verb::post, "/audio/position-source", json, R"({"source":"game"})", 200,
                 R"({"source":"game"})"},
        Exchange{"position_source_speaker", http::verb::post, "/audio/position-source", json, R"({"source":"speaker"})", 200,
                 R"({"source":"speaker"})"},
        Exchange{"position_source_unknown_name", http::verb::post, "/audio/position-source", json, R"({"source":"Game"})",
                 422, shape_prefix + "source: invalid value: string \"Game\", expected `speaker` or `game`"},
        Exchange{"position_source_required", http::verb::post, "/audio/position-source", json, R"({})", 422,
                 shape_prefix + "missing field `source`"},
        Exchange{"position_source_not_a_string", http::verb::post, "/audio/position-source", json, R"({"source":true})",
                 422, shape_prefix + "source: invalid type: boolean `true`, expected a string"},
        Exchange{"position_source_other_key", http::verb::post, "/audio/position-source", json,
                 R"({"source":"game","range":1})", 422, shape_prefix + "unknown field `range`, expected one of `source`"},
    };
}

}  // namespace orvin::test
