#pragma once
// When the announcers repeat themselves: at once, on the tick after a change, and otherwise
// on the fourth tick after the last announcement.
#include <cmath>
#include <cstdint>
#include <string>

namespace orvin::mumble_client {

inline constexpr std::uint32_t quiet_ticks = 3;

class RangeSchedule {
public:
    // True when `range` is to be announced at this tick. Changes under 0.5 wait for the repeat.
    bool on_tick(float range) {
        ++ticks_;
        if (ticks_ <= quiet_ticks && std::fabs(range - last_) < 0.5f) return false;
        last_ = range;
        ticks_ = 0;
        return true;
    }

private:
    float last_ = NAN;  // nothing announced yet: every comparison with it fails
    std::uint32_t ticks_ = 0;
};

class CellSchedule {
public:
    bool on_tick(const std::string& cell) {
        ++ticks_;
        if (ticks_ <= quiet_ticks && cell == last_) return false;
        last_ = cell;
        ticks_ = 0;
        return true;
    }

private:
    std::string last_;
    std::uint32_t ticks_ = 0;
};

// "SDR:" and the range as an unsigned 32-bit integer: truncated, negatives and NaN as 0,
// too large as 4294967295.
std::string range_announcement(float range);
std::string cell_announcement(const std::string& cell);

}  // namespace orvin::mumble_client
