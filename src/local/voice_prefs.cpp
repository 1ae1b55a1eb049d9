/*
 * Converts the player's preferences to and from the text of voice.json, and to and from the
 * settings records. The table saved_settings drives all of these conversions, while devices,
 * position source, players and spatial mode are handled one by one. Reading falls back to empty
 * preferences when there is no path, no readable file or no valid text. Saves take a mutex shared
 * by the process; loading takes none, so it can run inside a save.
 */
#include "local/voice_prefs.hpp"

#include "common/json_read.hpp"
#include "common/json_text.hpp"
#include "common/log.hpp"
#include "local/file_replace.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "state/setting_json.hpp"

#include <mutex>
#include <system_error>
#include <type_traits>

namespace orvin::local {
namespace {

std::string value_text(float v) { return json::f32(v); }
std::string value_text(bool v) { return json::boolean(v); }

// An absent setting is written as null, so its key still appears in the file.
template <class T>
std::string optional_text(const std::optional<T>& v) {
    return v ? value_text(*v) : "null";
}

// Calls visit with each kept setting of the record R, in the file's order.
template <class R, class Visit>
void for_each_saved_of(Visit&& visit) {
    state::for_each_setting(saved_settings, [&](const auto& setting) {
        // The test must be made at compile time: the member pointers of another record's settings
        // do not fit R, and visit would not compile for them.
        if constexpr (std::is_same_v<typename std::decay_t<decltype(setting)>::Record, R>) visit(setting);
    });
}

// Copies optionals as they are, so a setting absent from the file is absent from the patch too.
template <class R>
typename R::Patch saved_patch(const VoicePrefs& prefs) {
    typename R::Patch patch;
    for_each_saved_of<R>([&](const auto& setting) { patch.*setting.patched = prefs.*setting.saved; });
    return patch;
}

// The opposite direction: a record has a value for each setting, so those of R all become present,
// and members of other records are untouched.
template <class R>
void keep(VoicePrefs& prefs, const R& record) {
    for_each_saved_of<R>([&](const auto& setting) { prefs.*setting.saved = record.*setting.value; });
}

std::string players_text(const std::map<std::string, state::PlayerSetting>& players) {
    json::ObjectText text;
    for (const auto& [name, setting] : players) {
        text.add_raw(name, json::ObjectText().add("volume", setting.volume).add("muted", setting.muted).compact());
    }
    return text.compact();
}

// A player whose entry is not a volume from 0 to 2 and a mute flag is left out; the others stay.
std::map<std::string, state::PlayerSetting> players_from(const nlohmann::json* members) {
    std::map<std::string, state::PlayerSetting> players;
    if (members == nullptr || !members->is_object()) return players;
    for (const auto& [name, entry] : members->items()) {
        if (name.empty() || !entry.is_object()) continue;
        const auto volume = entry.find("volume");
        const auto muted = entry.find("muted");
        if (volume == entry.end() || !volume->is_number() || muted == entry.end() || !muted->is_boolean()) continue;
        // Narrowed to float before the range check, so the value judged is the very one kept.
        const state::PlayerSetting setting{static_cast<float>(volume->get<double>()), muted->get<bool>()};
        if (state::is_player_volume(setting.volume)) players.emplace(name, setting);
    }
    return players;
}

// Saves of this process, one at a time: a read-modify-write of the file must not interleave
// with another save.
std::mutex& saves_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::optional<std::filesystem::path> voice_json_path() {
    std::filesystem::path base;
    // APPDATA wins when both are set. With only HOME=/home/me the result is
    // /home/me/.config/tessaland/voice.json.
    if (auto appdata = platform::environment_path("APPDATA")) {
        base = std::move(*appdata);
    } else if (auto home = platform::environment_path("HOME")) {
        base = *home / ".config";
    } else {
        return std::nullopt;
    }
    return base / "tessaland" / "voice.json";
}

std::string prefs_to_text(const VoicePrefs& prefs) {
    json::ObjectText text;
    text.add("input", prefs.input).add("output", prefs.output);
    state::for_each_setting(saved_settings,
                            [&](const auto& setting) { text.add_raw(setting.key, optional_text(prefs.*setting.saved)); });
    // add_raw takes text that is already JSON, so the name is quoted by json::string first.
    text.add_raw("position_source",
                 prefs.position_source ? json::string(state::position_source_name(*prefs.position_source)) : "null");
    text.add_raw("players", players_text(prefs.players));
    if (prefs.spatial) {
        text.add("spatial", state::spatial_mode_name(*prefs.spatial));
    } else {
        text.add_raw("spatial", "null");
    }
    return text.pretty();
}

VoicePrefs prefs_from_text(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return {};
    json::ObjectReader reader(*document, "VoicePrefs");
    VoicePrefs prefs{.input = reader.optional_string({"input"}), .output = reader.optional_string({"output"})};
    state::for_each_setting(saved_settings,
                            [&](const auto& setting) { prefs.*setting.saved = state::read_member(reader, setting); });
    // A name of another version is left out alone, as a bad player entry is.
    if (const auto source = reader.optional_string({"position_source"})) {
        prefs.position_source = state::position_source_named(*source);
    }
    prefs.players = players_from(reader.optional_member({"players"}));
    if (const auto spatial = reader.optional_string({"spatial"})) prefs.spatial = state::spatial_mode_named(*spatial);
    // An error noted by the reader discards everything, including members already read.
    return reader.error() ? VoicePrefs{} : prefs;
}

state::AudioPatch audio_patch(const VoicePrefs& prefs) { return saved_patch<state::AudioSettings>(prefs); }

state::ProcessingPatch processing_patch(const VoicePrefs& prefs) { return saved_patch<state::ProcessingSettings>(prefs); }

VoicePrefs settings_prefs(const state::AudioSettings& audio, const state::ProcessingSettings& processing) {
    VoicePrefs prefs;
    keep(prefs, audio);
    keep(prefs, processing);
    return prefs;
}

VoicePrefs load_prefs() {
    const auto path = voice_json_path();
    if (!path) return {};
    const auto text = platform::read_whole_file(*path);
    return text ? prefs_from_text(*text) : VoicePrefs{};
}

namespace {

// The caller must hold saves_mutex. It is not recursive, so persist_device_choice calls this
// instead of save_prefs, which would lock it again.
void save_unlocked(const VoicePrefs& prefs) {
    const auto path = voice_json_path();
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    if (const std::error_code ec = write_and_replace(*path, prefs_to_text(prefs))) {
        log::get(log::Target::persist).warn("no se pudo guardar voice.json: {}", ec.message());
    }
}

}  // namespace

void save_prefs(const VoicePrefs& prefs) {
    const std::lock_guard lock(saves_mutex());
    save_unlocked(prefs);
}

void persist_device_choice(std::optional<std::string> input, std::optional<std::string> output) {
    const std::lock_guard lock(saves_mutex());
    // Loaded under the same lock as the save; otherwise a save by another thread in between would
    // be overwritten with older values.
    VoicePrefs prefs = load_prefs();
    prefs.input = std::move(input);
    prefs.output = std::move(output);
    save_unlocked(prefs);
}

}  // namespace orvin::local
