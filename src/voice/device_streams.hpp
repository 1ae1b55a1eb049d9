#pragma once
// Which devices run: the capture stream at the device's own default format, the playback
// stream with the format choice and the fallback over every output, the hot swaps of either
// while the session runs, and the device lists of the control API.
#include "state/audio_controls.hpp"
#include "state/bridge_state.hpp"
#include "voice/audio_io.hpp"
#include "voice/capture_block.hpp"
#include "voice/mixer.hpp"

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

namespace orvin::voice {

// A running capture stream with the name of its device.
struct CaptureStream {
    std::unique_ptr<AudioStream> stream;
    std::string device_name;
};

// A running playback stream; its PlaybackState lives with the stream's callback.
struct PlaybackStream {
    std::unique_ptr<AudioStream> stream;
    std::string device_name;
};

Result<CaptureStream> open_capture(AudioContext& context, const std::optional<std::string>& name,
                                   const CaptureCells& cells);
Result<PlaybackStream> open_playback(AudioContext& context, const std::optional<std::string>& name,
                                     std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                     std::shared_ptr<Mixer> mixer);
// The fallback order of the speakers: the default output (no name) first, then every output
// device by name, the default one included.
using OpenPlayback = std::function<Result<PlaybackStream>(const std::optional<std::string>& name)>;
Result<PlaybackStream> open_first_playback(const OpenPlayback& open,
                                           const std::function<std::vector<std::string>()>& output_names);

// The default output first, then every output device by name.
Result<PlaybackStream> start_playback(AudioContext& context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                      std::shared_ptr<Mixer> mixer);

class DeviceCaptureControl final : public state::CaptureControl {
public:
    DeviceCaptureControl(std::shared_ptr<AudioContext> context, CaptureCells cells, CaptureStream stream);
    // Stops the stream, then closes the capture channel it owns, so its encoder ends.
    ~DeviceCaptureControl() override;
    DeviceCaptureControl(const DeviceCaptureControl&) = delete;
    DeviceCaptureControl& operator=(const DeviceCaptureControl&) = delete;
    std::optional<std::string> current_device_name() const override;
    // The new stream starts before the old one stops; a failure leaves the old one running.
    Result<std::string> switch_device(const std::optional<std::string>& name) override;

private:
    std::shared_ptr<AudioContext> context_;
    CaptureCells cells_;
    Guarded<std::shared_ptr<CaptureStream>> current_;
};

class DevicePlaybackControl final : public state::PlaybackControl {
public:
    DevicePlaybackControl(std::shared_ptr<AudioContext> context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                          std::shared_ptr<Mixer> mixer, PlaybackStream stream);
    std::string output_name() const override;
    Result<std::string> switch_device(const std::optional<std::string>& name) override;

private:
    std::shared_ptr<AudioContext> context_;
    std::shared_ptr<Guarded<state::AudioSettings>> settings_;
    std::shared_ptr<Mixer> mixer_;
    Guarded<std::string> name_;
    Guarded<std::shared_ptr<PlaybackStream>> current_;
};

// The devices of the control API: `input_current` is the running capture device when there is
// one, `output_current` always the system default output.
state::DeviceList list_devices(AudioContext& context, const std::shared_ptr<state::CaptureControl>& capture);

}  // namespace orvin::voice
