/*
 * Keeps one stream running for a device kind, replacing it when it fails, when its device
 * disappears or when the chosen device returns. Failures, device changes and reopen requests are
 * posted to one strand, so their handlers never overlap, while switch_device() and stop() work on
 * the caller's thread. Each opening goes through open_and_swap(), which hands a failure hook to
 * `open_` and lets adopt() install the result. A generation number ties each hook to its stream,
 * so late errors of a replaced one are dropped.
 */
#include "devices/device_follower.hpp"

#include "common/log.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace orvin::voice {
namespace {

log::Logger logger() { return log::get(log::Target::voice); }

const char* kind_text(DeviceKind kind) { return kind == DeviceKind::input ? "capture" : "playback"; }

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

DeviceFollower::DeviceFollower(std::shared_ptr<AudioContext> context, DeviceKind kind, OpenDeviceStream open,
                               ReportDeviceHealth report, boost::asio::any_io_executor recovery)
    : context_(std::move(context)),
      kind_(kind),
      open_(std::move(open)),
      report_(std::move(report)),
      recovery_(boost::asio::make_strand(std::move(recovery))) {}

std::shared_ptr<DeviceFollower> DeviceFollower::create(std::shared_ptr<AudioContext> context, DeviceKind kind,
                                                       OpenDeviceStream open, ReportDeviceHealth report,
                                                       boost::asio::any_io_executor recovery) {
    return std::shared_ptr<DeviceFollower>(
        new DeviceFollower(std::move(context), kind, std::move(open), std::move(report), std::move(recovery)));
}

Result<std::string> DeviceFollower::switch_device(const std::optional<std::string>& name) {
    auto switched = open_and_swap(name);
    // Remembered only after the opening succeeded: a failed switch leaves both the running stream
    // and the earlier choice as they were.
    if (switched) chosen_.set(name);
    return switched;
}

StreamErrorCallback DeviceFollower::failure_hook() {
    // Carries the number adopt() will give the stream: with generation 3 running, the hook holds
    // 4. The weak pointer keeps a stream from holding its own follower alive, and posting takes
    // the work off the sound thread, which must not destroy the stream it is calling from.
    return [weak = weak_from_this(), generation = generation_.load() + 1](const std::string& error) {
        if (auto self = weak.lock()) {
            boost::asio::post(self->recovery_, [self, generation, error] { self->stream_failed(generation, error); });
        }
    };
}

// The stream opened with the latest failure_hook() becomes the running one; the old stream is
// released after the lock, so its stop does not wait under it. After stop() the fresh one goes.
std::string DeviceFollower::adopt(DeviceStream stream) {
    // Raised before the swap, so an error the old stream reports while it is stopping no longer
    // matches.
    generation_.fetch_add(1);
    auto fresh = std::make_shared<DeviceStream>(std::move(stream));
    const std::string device_name = fresh->device_name;
    auto released = current_.with([&](auto& running) { return stopped_ ? fresh : std::exchange(running, fresh); });
    released.reset();
    if (stopped_) return device_name;
    name_.set(device_name);
    failed_.store(false);
    report_(std::nullopt);
    return device_name;
}

void DeviceFollower::stop() {
    // The flag is set before the lock is taken, so a concurrent adopt() either sees it and drops
    // its stream, or has its stream taken out here.
    stopped_.store(true);
    auto released = current_.with([](auto& running) { return std::exchange(running, nullptr); });
}

Result<std::string> DeviceFollower::open_and_swap(const std::optional<std::string>& name) {
    auto opened = open_(name, failure_hook());
    if (!opened) return opened.error();
    return Result<std::string>(boost::system::in_place_value, adopt(std::move(*opened)));
}

void DeviceFollower::stream_failed(std::uint64_t generation, const std::string& error) {
    if (stopped_ || generation != generation_.load()) return;  // stopped, or a stream already replaced
    report_lost(error);
    auto released = current_.with([](auto& running) { return std::exchange(running, nullptr); });
    // The dead stream is released before recovery opens the next one.
    released.reset();
    recover(present_names());
}

void DeviceFollower::report_lost(const std::string& why) {
    const std::string lost = name_.get();
    logger().warn("{} device lost: {} ({})", kind_text(kind_), lost, why);
    failed_.store(true);
    report_(std::string(kind_text(kind_)) + " device lost: " + lost + ": " + why);
}

// Gives no name when nothing was chosen or the chosen device is absent. The choice itself is kept,
// so devices_changed() can go back to it later.
std::optional<std::string> DeviceFollower::target(const std::vector<std::string>& present) const {
    const auto chosen = chosen_.get();
    return chosen && contains(present, *chosen) ? chosen : std::nullopt;
}

void DeviceFollower::recover(const std::vector<std::string>& present) {
    if (stopped_) return;
    if (auto reopened = open_and_swap(target(present)); reopened) {
        logger().info("{} resumed on {}", kind_text(kind_), *reopened);
    } else {
        // After a loss `failed_` is still set, so the next device change tries again.
        logger().warn("{} not resumed: {}", kind_text(kind_), reopened.error().message());
    }
}

std::vector<std::string> DeviceFollower::present_names() const { return device_names(*context_, kind_).names; }

void DeviceFollower::reopen() {
    boost::asio::post(recovery_, [self = shared_from_this()] {
        if (self->stopped_ || self->failed_) return;  // a failed stream reopens with the new settings anyway
        if (auto reopened = self->open_and_swap(self->target(self->present_names())); !reopened) {
            logger().warn("{} not reopened: {}", kind_text(self->kind_), reopened.error().message());
        }
    });
}

void DeviceFollower::devices_changed() {
    boost::asio::post(recovery_, [self = shared_from_this()] {
        if (self->stopped_) return;
        const auto present = self->present_names();
        // Marking the loss sets `failed_`, which leads to recovery below.
        if (!self->failed_ && !contains(present, self->name_.get())) self->report_lost("the device is no longer listed");
        const auto chosen = self->chosen_.get();
        // If A was chosen and B is running, A's reappearance moves the stream back. Without a
        // choice, a newly listed device changes nothing.
        const bool back_to_chosen = chosen && self->name_.get() != *chosen && contains(present, *chosen);
        if (self->failed_ || back_to_chosen) self->recover(present);
    });
}

}  // namespace orvin::voice
