#pragma once
// A device stream that follows the player's choice of device through loss and return. When the
// stream fails, or its device leaves the device list (a sound server may move a stream off a
// vanishing device by itself, as PulseAudio does), the failure is reported and the stream moves
// to the chosen device if it is still there, else to the system default; when devices change
// while it runs elsewhere, it returns to the chosen one. That work runs on `recovery` (a strand
// for blocking work), never on the sound layer's threads.
#include "common/guarded.hpp"
#include "devices/audio_io.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvin::voice {

// A running stream with the name of its device.
struct DeviceStream {
    std::unique_ptr<AudioStream> stream;
    std::string device_name;
};

// Opens the named device (the system default without a name); `on_failure` runs on the layer's
// thread when the stream fails later.
using OpenDeviceStream =
    std::function<Result<DeviceStream>(const std::optional<std::string>& name, StreamErrorCallback on_failure)>;
// Told that the stream plays (no text) or why it does not.
using ReportDeviceHealth = std::function<void(const std::optional<std::string>& failure)>;

class DeviceFollower : public std::enable_shared_from_this<DeviceFollower> {
public:
    static std::shared_ptr<DeviceFollower> create(std::shared_ptr<AudioContext> context, DeviceKind kind,
                                                  OpenDeviceStream open, ReportDeviceHealth report,
                                                  boost::asio::any_io_executor recovery);

    // The device the running stream plays on, or the last one it did.
    std::string device_name() const { return name_.get(); }
    // The running stream, if any; a switch or recovery may replace it at any time.
    std::shared_ptr<DeviceStream> current_stream() const { return current_.get(); }
    // Opens the named device (the system default without a name); on success it becomes the
    // player's choice and the old stream stops. A failure leaves the running stream alone.
    Result<std::string> switch_device(const std::optional<std::string>& name);
    // From the layer's device watch: looked at on the recovery strand.
    void devices_changed();
    // Opens the device again (the chosen one when it is there, else the default) on the
    // recovery strand, for a stream that should run with other settings.
    void reopen();
    // Stops the running stream; failures and device changes are ignored from then on.
    void stop();

    // For a stream opened elsewhere (the first one, with its fallback): pass failure_hook() to
    // its open, then adopt() it. Returns the device's name.
    StreamErrorCallback failure_hook();
    std::string adopt(DeviceStream stream);

private:
    DeviceFollower(std::shared_ptr<AudioContext> context, DeviceKind kind, OpenDeviceStream open,
                   ReportDeviceHealth report, boost::asio::any_io_executor recovery);
    Result<std::string> open_and_swap(const std::optional<std::string>& name);
    void stream_failed(std::uint64_t generation, const std::string& error);
    void report_lost(const std::string& why);
    // The chosen device when it is there, else the system default.
    std::optional<std::string> target(const std::vector<std::string>& present) const;
    void recover(const std::vector<std::string>& present);
    std::vector<std::string> present_names() const;

    std::shared_ptr<AudioContext> context_;
    DeviceKind kind_;
    OpenDeviceStream open_;
    ReportDeviceHealth report_;
    boost::asio::strand<boost::asio::any_io_executor> recovery_;
    Guarded<std::string> name_;
    Guarded<std::optional<std::string>> chosen_;
    Guarded<std::shared_ptr<DeviceStream>> current_;
    std::atomic<std::uint64_t> generation_{0};  // of the running stream; older ones' failures are stale
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace orvin::voice
