/*
 * Compares the frames received with those the clock calls for, and reports a break once the
 * shortfall has stayed beyond the tolerance for the hold time.
 */
#include "devices/capture_breaks.hpp"

namespace orvin::voice {

CaptureBreakWatch::CaptureBreakWatch(std::uint32_t sample_rate, CaptureBreakLimits limits)
    : rate_(sample_rate), limits_(limits) {}

void CaptureBreakWatch::restart_at(TimePoint now) {
    base_ = now;
    frames_ = 0;
    short_since_.reset();
}

bool CaptureBreakWatch::on_block(std::size_t frames, TimePoint now) {
    if (rate_ == 0) return false;
    if (!first_) first_ = now;
    // The count starts at a block: what came before it is in, as it will be at every later block.
    if (now - *first_ < limits_.settle) {
        restart_at(now);
        return false;
    }
    frames_ += frames;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - base_);
    const auto expected = static_cast<std::int64_t>(std::uint64_t{rate_} * static_cast<std::uint64_t>(elapsed.count()) / 1000000);
    const auto allowed = static_cast<std::int64_t>(std::uint64_t{rate_} * static_cast<std::uint64_t>(limits_.tolerance.count()) / 1000);
    // At 48000 Hz the default tolerance is 480 frames: one second into a count, 47600 frames pass,
    // while 47500 start the hold. A surplus makes the difference negative and passes too.
    if (expected - static_cast<std::int64_t>(frames_) <= allowed) {
        short_since_.reset();
        if (elapsed >= limits_.restart) restart_at(now);
        return false;
    }
    if (!short_since_) short_since_ = now;
    if (now - *short_since_ < limits_.hold) return false;
    // The missing frames leave the count here, so one loss is reported once.
    restart_at(now);
    return true;
}

}  // namespace orvin::voice
