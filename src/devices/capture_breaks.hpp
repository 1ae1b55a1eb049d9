#pragma once
// Breaks of one capture stream, seen from its callback: input the device or the sound server lost
// (an overrun of a buffer nobody emptied in time) leaves the stream with fewer frames than the
// clock says have passed. A server that is only late catches up within moments, so only a
// shortfall that lasts counts. Pure: the callback hands in its frames and the time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvin::voice {

struct CaptureBreakLimits {
    // Left out as the stream starts: its first blocks come in bursts.
    std::chrono::milliseconds settle{500};
    // The shortfall that is no hand-over delay any more.
    std::chrono::milliseconds tolerance{10};
    // How long it must last to be a loss rather than a late server.
    std::chrono::milliseconds hold{250};
    // The count starts again this often, so that a device clock a little off the system's never
    // adds up to a shortfall.
    std::chrono::seconds restart{10};
};

class CaptureBreakWatch {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit CaptureBreakWatch(std::uint32_t sample_rate, CaptureBreakLimits limits = {});

    // One block of `frames` came at `now`; true when it shows a break. Allocates nothing.
    bool on_block(std::size_t frames, TimePoint now);

private:
    void restart_at(TimePoint now);

    std::uint32_t rate_;
    CaptureBreakLimits limits_;
    std::optional<TimePoint> first_;  // the stream's first block
    TimePoint base_{};                // where the count starts
    std::uint64_t frames_ = 0;        // since `base_`
    std::optional<TimePoint> short_since_;
};

}  // namespace orvin::voice
