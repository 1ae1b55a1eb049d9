#pragma once
// Which devices run: the capture stream at the device's own default format, the playback
// stream with the format choice and the fallback over every output, the hot swaps of either
// while the session runs, and the device lists of the control API.
#include "state/audio_controls.hpp"
#include "state/bridge_state.hpp"
#include "devices/audio_io.hpp"
#include "capture/capture_block.hpp"
#include "devices/capture_period.hpp"
#include "devices/device_follower.hpp"
#include "playback/mixer.hpp"
#include "devices/playback_rest.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvin::voice {

// How often microphone blocks come. While the microphone passes audio, every 10 ms, one encoder
// frame each; while it is muted only the level meter reads them, and 40 ms blocks wake the
// process a quarter as often.
enum class CapturePace { talking, muted };

// How a capture stream runs: its pace, the period it asks for while talking, and where it counts
// its breaks while talking (none: it does not look for them).
struct CaptureTiming {
    CapturePace pace = CapturePace::talking;
    std::chrono::milliseconds period = capture_periods.front();
    std::shared_ptr<std::atomic<std::uint64_t>> breaks = nullptr;
};

// `on_failure` runs on the layer's thread when the running stream fails (its device gone).
Result<DeviceStream> open_capture(AudioContext& context, const std::optional<std::string>& name,
                                  const CaptureCells& cells, const CaptureTiming& timing = {},
                                  StreamErrorCallback on_failure = {});
Result<DeviceStream> open_playback(AudioContext& context, const std::optional<std::string>& name,
                                    std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                    std::shared_ptr<Mixer> mixer, StreamErrorCallback on_failure = {});
// The fallback order of the speakers: the default output (no name) first, then every output
// device by name, the default one included.
using OpenPlayback = std::function<Result<DeviceStream>(const std::optional<std::string>& name)>;
Result<DeviceStream> open_first_playback(const OpenPlayback& open,
                                         const std::function<std::vector<std::string>()>& output_names);

// The default output first, then every output device by name.
Result<DeviceStream> start_playback(AudioContext& context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                    std::shared_ptr<Mixer> mixer, const StreamErrorCallback& on_failure = {});

// The running capture stream, following the player's choice of input (see DeviceFollower) at the
// pace of the microphone's mute; `capture_ok` says whether it runs. When push-to-talk closes the
// microphone, the stream keeps the talking pace through the release tail. While talking, the
// stream runs at the period of a CapturePeriodChoice, looked at once a second off the sound
// layer's threads, and is opened again when that changes; `capture_period_ms` shows it.
class DeviceCaptureControl final : public state::CaptureControl {
public:
    // Opens the named input (the system default without a name) and follows it from then on.
    static Result<std::shared_ptr<DeviceCaptureControl>> start(std::shared_ptr<AudioContext> context, CaptureCells cells,
                                                               std::shared_ptr<state::BridgeStats> stats,
                                                               boost::asio::any_io_executor recovery,
                                                               const std::optional<std::string>& name = std::nullopt);
    // Stops the stream, then closes the capture channel it owns, so its encoder ends.
    ~DeviceCaptureControl() override;
    DeviceCaptureControl(const DeviceCaptureControl&) = delete;
    DeviceCaptureControl& operator=(const DeviceCaptureControl&) = delete;
    std::optional<std::string> current_device_name() const override;
    // The new stream starts before the old one stops; a failure leaves the old one running.
    Result<std::string> switch_device(const std::optional<std::string>& name) override;
    // When the mute changed, the stream is opened again at the new pace: at once, or for
    // push-to-talk closing the microphone once the release tail has gone through.
    void settings_changed() override;
    void devices_changed() { follower_->devices_changed(); }

private:
    using Pace = std::atomic<CapturePace>;
    struct Periods;
    DeviceCaptureControl(std::shared_ptr<DeviceFollower> follower, std::shared_ptr<CaptureChannel> channel,
                         std::shared_ptr<Guarded<state::AudioSettings>> settings, std::shared_ptr<Pace> pace,
                         std::shared_ptr<Periods> periods, boost::asio::any_io_executor recovery);
    void slow_down_after_tail();

    std::shared_ptr<DeviceFollower> follower_;
    std::shared_ptr<CaptureChannel> channel_;
    std::shared_ptr<Guarded<state::AudioSettings>> settings_;
    std::shared_ptr<Pace> pace_;  // of the streams opened from now on
    std::shared_ptr<Periods> periods_;
    boost::asio::any_io_executor recovery_;
};

// Where playback reports whether it plays: /health and /audio/diag read these.
struct PlaybackHealth {
    std::shared_ptr<state::BridgeStats> stats;
    std::shared_ptr<Guarded<std::optional<std::string>>> playback_error;
};

// The running output, following the player's choice of device (see DeviceFollower) and resting
// while nobody talks (see PlaybackRest); `playback_ok` and `playback_error` say whether it plays.
class DevicePlaybackControl final : public state::PlaybackControl {
public:
    static std::shared_ptr<DevicePlaybackControl> create(std::shared_ptr<AudioContext> context,
                                                         std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                                         std::shared_ptr<Mixer> mixer, PlaybackHealth health,
                                                         boost::asio::any_io_executor recovery,
                                                         std::chrono::milliseconds rest_after = playback_rest_after);
    ~DevicePlaybackControl() override {
        rest_->stop();
        follower_->stop();
    }
    DevicePlaybackControl(const DevicePlaybackControl&) = delete;
    DevicePlaybackControl& operator=(const DevicePlaybackControl&) = delete;
    std::string output_name() const override { return follower_->device_name(); }
    Result<std::string> switch_device(const std::optional<std::string>& name) override {
        return follower_->switch_device(name);
    }
    void devices_changed() { follower_->devices_changed(); }

    // For the first stream, opened with the fallback over every output: pass failure_hook() to
    // its open, then adopt() it. Returns the device's name.
    StreamErrorCallback failure_hook() { return follower_->failure_hook(); }
    std::string adopt(DeviceStream stream) { return follower_->adopt(std::move(stream)); }

private:
    DevicePlaybackControl(std::shared_ptr<DeviceFollower> follower, std::shared_ptr<PlaybackRest> rest)
        : follower_(std::move(follower)), rest_(std::move(rest)) {}

    std::shared_ptr<DeviceFollower> follower_;
    std::shared_ptr<PlaybackRest> rest_;
};

// The devices of the control API: `input_current` is the running capture device when there is
// one, `output_current` always the system default output.
state::DeviceList list_devices(AudioContext& context, const std::shared_ptr<state::CaptureControl>& capture);

}  // namespace orvin::voice
