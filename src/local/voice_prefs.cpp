#include "local/voice_prefs.hpp"

#include "common/json_read.hpp"
#include "common/json_text.hpp"
#include "common/log.hpp"
#include "local/file_replace.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <mutex>
#include <system_error>

namespace orvin::local {
namespace {

std::string optional_f32_text(const std::optional<float>& v) { return v ? json::f32(*v) : "null"; }

std::string optional_bool_text(const std::optional<bool>& v) { return v ? json::boolean(*v) : "null"; }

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
    return json::ObjectText()
        .add("input", prefs.input)
        .add("output", prefs.output)
        .add_raw("gain_input", optional_f32_text(prefs.gain_input))
        .add_raw("gain_output", optional_f32_text(prefs.gain_output))
        .add_raw("hard_mute", optional_bool_text(prefs.hard_mute))
        .add_raw("mute_output", optional_bool_text(prefs.mute_output))
        .add_raw("noise_suppression", optional_bool_text(prefs.noise_suppression))
        .add_raw("echo_cancellation", optional_bool_text(prefs.echo_cancellation))
        .add_raw("auto_gain", optional_bool_text(prefs.auto_gain))
        .add_raw("voice_activation", optional_bool_text(prefs.voice_activation))
        .add_raw("players", players_text(prefs.players))
        .pretty();
}

VoicePrefs prefs_from_text(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return {};
    json::ObjectReader reader(*document, "VoicePrefs");
    VoicePrefs prefs{
        .input = reader.optional_string({"input"}),
        .output = reader.optional_string({"output"}),
        .gain_input = reader.optional_f32({"gain_input"}),
        .gain_output = reader.optional_f32({"gain_output"}),
        .hard_mute = reader.optional_bool({"hard_mute"}),
        .mute_output = reader.optional_bool({"mute_output"}),
        .noise_suppression = reader.optional_bool({"noise_suppression"}),
        .echo_cancellation = reader.optional_bool({"echo_cancellation"}),
        .auto_gain = reader.optional_bool({"auto_gain"}),
        .voice_activation = reader.optional_bool({"voice_activation"}),
        .players = players_from(reader.optional_member({"players"})),
    };
    return reader.error() ? VoicePrefs{} : prefs;
}

VoicePrefs load_prefs() {
    const auto path = voice_json_path();
    if (!path) return {};
    const auto text = platform::read_whole_file(*path);
    return text ? prefs_from_text(*text) : VoicePrefs{};
}

namespace {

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
    VoicePrefs prefs = load_prefs();
    prefs.input = std::move(input);
    prefs.output = std::move(output);
    save_unlocked(prefs);
}

}  // namespace orvin::local
