#pragma once
// The player's audio preferences in voice.json under the per-user application-data folder.
#include "state/listener_choices.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvin::local {

struct VoicePrefs {
    std::optional<std::string> input{};
    std::optional<std::string> output{};
    std::optional<float> gain_input{};
    std::optional<float> gain_output{};
    std::optional<bool> hard_mute{};
    std::optional<bool> mute_output{};
    // The switches of the microphone's processing chain.
    std::optional<bool> noise_suppression{};
    std::optional<bool> echo_cancellation{};
    std::optional<bool> auto_gain{};
    std::optional<bool> voice_activation{};
    // The listener's volume and mute for other players, by user name.
    std::map<std::string, state::PlayerSetting> players{};

    bool operator==(const VoicePrefs&) const = default;
};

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
