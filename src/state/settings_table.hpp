#pragma once
// Every setting the game changes through /audio/settings or /audio/processing, one line each.
// The settings records and their start values, the patches and their reading from a request
// body, the routes' answers, voice.json's members and start-up's use of them all come from these
// lines: a switch added here is read, answered and tested with no other line (kept in voice.json
// with one more, below), and only its use is left to write.
//
// A line is X(type, name, start value, rule): the name is the member of the record and of its
// patch and the key in the route's JSON and in voice.json; the rule is what a value passes before
// it is stored, whether it comes from a request or from voice.json (as_sent in state/setting.hpp,
// clamp_gain in state/audio_settings.hpp). The lines are in the order of the route's answer.

// Patched and answered by /audio/settings (AudioSettings).
#define ORVIN_AUDIO_SETTINGS(X)                \
    X(bool, mute_input, true, as_sent)         \
    X(bool, mute_output, false, as_sent)       \
    X(bool, hard_mute, false, as_sent)         \
    X(bool, output_gate_open, false, as_sent)  \
    X(float, gain_input, 1.0f, clamp_gain)     \
    X(float, gain_output, 1.0f, clamp_gain)

// Patched and answered by /audio/processing (ProcessingSettings): the switches of the
// microphone's processing chain.
#define ORVIN_PROCESSING_SETTINGS(X)            \
    X(bool, noise_suppression, true, as_sent)   \
    X(bool, echo_cancellation, true, as_sent)   \
    X(bool, auto_gain, true, as_sent)           \
    X(bool, voice_activation, false, as_sent)

// The settings voice.json keeps, X(record, name), in the file's order, which is not the routes'
// (the gains come first); the others last as long as the process. A setting to keep is named
// here once more, at the end; a name its record does not have does not compile.
#define ORVIN_SAVED_SETTINGS(X)                  \
    X(AudioSettings, gain_input)                 \
    X(AudioSettings, gain_output)                \
    X(AudioSettings, hard_mute)                  \
    X(AudioSettings, mute_output)                \
    X(ProcessingSettings, noise_suppression)     \
    X(ProcessingSettings, echo_cancellation)     \
    X(ProcessingSettings, auto_gain)             \
    X(ProcessingSettings, voice_activation)

// A line as a member of its record, with its start value, and of the record's patch, absent
// until a request or voice.json gives it.
#define ORVIN_SETTING_MEMBER(type, name, start, rule) type name = start;
#define ORVIN_PATCH_MEMBER(type, name, start, rule) std::optional<type> name;
