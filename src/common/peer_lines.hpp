#pragma once
// The log lines one other player's client may cost: a hostile or broken client sending a hundred
// bad packets or a text a second must not fill the player's log. Each event is counted; the
// first is told at once, then at most one line every 10 s, with the count since the line before.
#include "common/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvin {

inline constexpr std::chrono::seconds peer_line_interval{10};

class PeerLines {
public:
    // Counts one event at `now`; when a line is due, the number of events it tells of.
    std::optional<std::uint64_t> note(clock::Monotonic::time_point now);
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_ = 0;
    std::uint64_t untold_ = 0;
    std::optional<clock::Monotonic::time_point> last_line_;
};

}  // namespace orvin
