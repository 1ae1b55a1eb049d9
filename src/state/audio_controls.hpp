#pragma once
// What the control API needs from the audio engine's running streams. The engine provides
// the implementations; until a Mumble session has opened streams the cells stay empty.
#include "common/error.hpp"
#include "state/game_positions.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvin::state {

class CaptureControl {
public:
    virtual ~CaptureControl() = default;
    // Name of the device the capture stream runs on, when it has one.
    virtual std::optional<std::string> current_device_name() const = 0;
    // Opens the named device (the system default when absent); the running stream is kept on failure.
    virtual Result<std::string> switch_device(const std::optional<std::string>& name) = 0;
    // The audio settings changed: the stream may follow the microphone's mute.
    virtual void settings_changed() = 0;
};

class PlaybackControl {
public:
    virtual ~PlaybackControl() = default;
    // Content of the output-name holder: the device actually playing.
    virtual std::string output_name() const = 0;
    virtual Result<std::string> switch_device(const std::optional<std::string>& name) = 0;
};

struct SpeakerPoint {
    float x = 0, y = 0, z = 0;
};

// One remote speaker as the mixer has it: what it last told about itself, or where the game
// places it, when its voice last arrived, the gains it is mixed with now (none across cells),
// and its buffer.
struct SpeakerFigures {
    std::uint32_t session = 0;
    std::optional<std::string> cell;
    std::optional<float> range;
    std::optional<SpeakerPoint> position;
    std::optional<std::uint64_t> voice_age_ms;
    float gain_left = 0, gain_right = 0;
    std::size_t buffered_samples = 0;
    std::uint32_t underruns = 0;
    bool priming = true;
    PositionSource position_source = PositionSource::speaker;
    bool position_mismatch = false;  // its claims disagreed with the game's report for a while
};

class MixerStatus {
public:
    virtual ~MixerStatus() = default;
    // Sum of the speakers' underrun counters, wrapping at 32 bits.
    virtual std::uint32_t total_underruns() const = 0;
    virtual std::uint32_t priming_speakers() const = 0;
    // Missing frames, summed over the speakers as the underruns are: rebuilt from the redundancy
    // of the packet after them, and guessed by the decoder.
    virtual std::uint32_t total_rebuilt_frames() const = 0;
    virtual std::uint32_t total_concealed_frames() const = 0;
    // By session.
    virtual std::vector<SpeakerFigures> speaker_figures() const = 0;
    // Every fault of every speaker's client since the session's playback started.
    virtual std::uint64_t total_peer_faults() const = 0;
    // The faults of each speaker's client while it is in the session, by session.
    virtual std::map<std::uint32_t, std::uint64_t> peer_faults_by_session() const = 0;
};

// The sound devices as the control API lists them.
struct DeviceList {
    std::optional<std::string> input_current;
    std::vector<std::string> input_devices;
    std::optional<std::string> output_current;
    std::vector<std::string> output_devices;
};

class DeviceLister {
public:
    virtual ~DeviceLister() = default;
    virtual DeviceList list_devices() const = 0;
};

}  // namespace orvin::state
