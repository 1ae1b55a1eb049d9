#pragma once
// What other players' clients get wrong (voice the decoder cannot read, for one), counted per
// speaker, and the log lines it may cost: a hostile or broken client sending a hundred bad
// packets a second must not fill the player's log. The first fault is told at once, then at
// most one line every 10 s, with the count since the line before.
#include "common/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvin::voice {

inline constexpr std::chrono::seconds peer_fault_line_interval{10};

class PeerFaults {
public:
    // Counts one fault at `now`; when a line is due, the number of faults it tells of.
    std::optional<std::uint64_t> note(clock::Monotonic::time_point now);
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_ = 0;
    std::uint64_t untold_ = 0;
    std::optional<clock::Monotonic::time_point> last_line_;
};

}  // namespace orvin::voice
