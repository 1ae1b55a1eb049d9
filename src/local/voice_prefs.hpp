#pragma once
// The player's audio preferences in voice.json under the per-user application-data folder.
#include "state/audio_settings.hpp"
#include "state/game_positions.hpp"
#include "state/listener_choices.hpp"
#include "state/processing_settings.hpp"
#include "state/settings_table.hpp"
#include "state/spatial_choice.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace orvin::local {

struct VoicePrefs {
    std::optional<std::string> input{};
    std::optional<std::string> output{};
    // The settings kept, each absent unless the file has it.
#define ORVIN_SAVED_MEMBER(Record, name) std::optional<decltype(state::Record::name)> name{};
    ORVIN_SAVED_SETTINGS(ORVIN_SAVED_MEMBER)
#undef ORVIN_SAVED_MEMBER
    // Where the listener hears positional voices from; a file of before has none ("speaker"). Kept
    // apart from the settings table: it is a name, not a switch or a gain, and its route's member
    // ("source") is not its key here.
    std::optional<state::PositionSource> position_source{};
    // The listener's volume and mute for other players, by user name.
    std::map<std::string, state::PlayerSetting> players{};
    // The spatial renderer chosen; a file without it (or with a mode this build does not know)
    // starts with the stereo pan. Not a line of the settings table: it is a mode, not a switch
    // or a level, with a route of its own whose choice reads a file.
    std::optional<state::SpatialMode> spatial{};

    bool operator==(const VoicePrefs&) const = default;
};

// A setting voice.json keeps: its key, its member here, and its setting in the record R.
template <class R, class T>
struct SavedSetting {
    using Record = R;
    using Type = T;

    std::string_view key;
    std::optional<T> VoicePrefs::*saved;
    T R::*value;
    std::optional<T> R::Patch::*patched;
};

#define ORVIN_SAVED_SETTING(Record, name)                                                                \
    SavedSetting<state::Record, decltype(state::Record::name)>{#name, &VoicePrefs::name, &state::Record::name, \
                                                                &state::Record::Patch::name},
inline constexpr std::tuple saved_settings{ORVIN_SAVED_SETTINGS(ORVIN_SAVED_SETTING)};
#undef ORVIN_SAVED_SETTING

// The settings kept, as patches start-up applies over the start values, so the routes' rules
// hold for them too (a saved gain of 9 starts as 4).
state::AudioPatch audio_patch(const VoicePrefs& prefs);
state::ProcessingPatch processing_patch(const VoicePrefs& prefs);
// Preferences that keep these settings, without devices or players.
VoicePrefs settings_prefs(const state::AudioSettings& audio, const state::ProcessingSettings& processing);

// APPDATA (even when empty), else HOME/.config, then tessaland/voice.json; none without either.
std::optional<std::filesystem::path> voice_json_path();

// The exact text written to voice.json, and its reading; a broken text yields no preferences.
std::string prefs_to_text(const VoicePrefs& prefs);
VoicePrefs prefs_from_text(std::string_view text);

// Never fails: a missing, unreadable or invalid file yields empty preferences, silently.
VoicePrefs load_prefs();
// Failures are logged, not returned. The file is replaced whole, never left half-written.
void save_prefs(const VoicePrefs& prefs);
// Stores the device names now in use and keeps the file's other members; an absent name
// erases the saved one.
void persist_device_choice(std::optional<std::string> input, std::optional<std::string> output);

}  // namespace orvin::local
