#pragma once
// Which devices run: the capture stream at the device's own default format, the playback
// stream with the format choice and the fallback over every output, the hot swaps of either
// while the session runs, and the device lists of the control API.
#include "state/audio_controls.hpp"
#include "state/bridge_state.hpp"
#include "voice/audio_io.hpp"
#include "voice/capture_block.hpp"
#include "voice/mixer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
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
// `on_failure` runs on the layer's thread when the running stream fails (its device gone).
Result<PlaybackStream> open_playback(AudioContext& context, const std::optional<std::string>& name,
                                     std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                     std::shared_ptr<Mixer> mixer, StreamErrorCallback on_failure = {});
// The fallback order of the speakers: the default output (no name) first, then every output
// device by name, the default one included.
using OpenPlayback = std::function<Result<PlaybackStream>(const std::optional<std::string>& name)>;
Result<PlaybackStream> open_first_playback(const OpenPlayback& open,
                                           const std::function<std::vector<std::string>()>& output_names);

// The default output first, then every output device by name.
Result<PlaybackStream> start_playback(AudioContext& context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                      std::shared_ptr<Mixer> mixer, const StreamErrorCallback& on_failure = {});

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

// Where playback reports whether it plays: /health and /audio/diag read these.
struct PlaybackHealth {
    std::shared_ptr<state::BridgeStats> stats;
    std::shared_ptr<Guarded<std::optional<std::string>>> playback_error;
};

// The running output and the device the player chose (none: the system default). When the
// stream fails, the failure is reported and playback moves to the chosen device if it is still
// there, else to the default; when devices change while playing elsewhere, it returns to the
// chosen one. That work runs on `recovery` (a strand for blocking work), never on the layer's
// threads.
class DevicePlaybackControl final : public state::PlaybackControl,
                                    public std::enable_shared_from_this<DevicePlaybackControl> {
public:
    static std::shared_ptr<DevicePlaybackControl> create(std::shared_ptr<AudioContext> context,
                                                         std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                                         std::shared_ptr<Mixer> mixer, PlaybackHealth health,
                                                         boost::asio::any_io_executor recovery);
    std::string output_name() const override;
    Result<std::string> switch_device(const std::optional<std::string>& name) override;
    // From the layer's device watch: looked at on the recovery strand.
    void devices_changed();

    // For a stream opened elsewhere (the first one, with its fallback): pass failure_hook() to
    // its open, then adopt() it. Returns the device's name.
    StreamErrorCallback failure_hook();
    std::string adopt(PlaybackStream stream);

private:
    DevicePlaybackControl(std::shared_ptr<AudioContext> context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                          std::shared_ptr<Mixer> mixer, PlaybackHealth health, boost::asio::any_io_executor recovery);
    Result<std::string> open_and_swap(const std::optional<std::string>& name);
    void stream_failed(std::uint64_t generation, const std::string& error);
    void report_lost(const std::string& why);
    void recover();
    bool chosen_is_present();
    bool is_output_present(const std::string& name);

    std::shared_ptr<AudioContext> context_;
    std::shared_ptr<Guarded<state::AudioSettings>> settings_;
    std::shared_ptr<Mixer> mixer_;
    PlaybackHealth health_;
    boost::asio::strand<boost::asio::any_io_executor> recovery_;
    Guarded<std::string> name_;
    Guarded<std::optional<std::string>> chosen_;
    Guarded<std::shared_ptr<PlaybackStream>> current_;
    std::atomic<std::uint64_t> generation_{0};  // of the running stream; older ones' failures are stale
    std::atomic<bool> failed_{false};
};

// The devices of the control API: `input_current` is the running capture device when there is
// one, `output_current` always the system default output.
state::DeviceList list_devices(AudioContext& context, const std::shared_ptr<state::CaptureControl>& capture);

}  // namespace orvin::voice
