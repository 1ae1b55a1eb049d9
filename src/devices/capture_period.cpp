/*
 * Steps the period up on new breaks and down after a quiet while, both timed from `since_`.
 */
#include "devices/capture_period.hpp"

#include <algorithm>

namespace orvin::voice {

CapturePeriodChoice::CapturePeriodChoice(TimePoint now, std::chrono::seconds quiet_while)
    : since_(now), first_quiet_(quiet_while), quiet_(quiet_while) {}

bool CapturePeriodChoice::observe(std::uint64_t breaks, TimePoint now) {
    if (breaks > breaks_) {
        breaks_ = breaks;
        return step_up(now);
    }
    if (step_ == 0 || now - since_ < quiet_) return false;
    --step_;
    since_ = now;
    came_down_ = true;
    return true;
}

bool CapturePeriodChoice::step_up(TimePoint now) {
    const bool soon_after_step_down = came_down_ && now - since_ < quiet_;
    // From 30 s, breaks soon after each step down give 60, 120, then 240 s, where the limit holds
    // it; any other break returns it to 30 s.
    quiet_ = soon_after_step_down ? std::min(quiet_ * 2, first_quiet_ * capture_quiet_limit) : first_quiet_;
    since_ = now;
    came_down_ = false;
    if (step_ + 1 == capture_periods.size()) return false;
    ++step_;
    return true;
}

}  // namespace orvin::voice
