/*
 * Counts events and spaces out the lines about them: events at 0, 3 and 12 s return 1, nothing and
 * 2.
 */
#include "common/peer_lines.hpp"

namespace orvin {

std::optional<std::uint64_t> PeerLines::note(clock::Monotonic::time_point now) {
    ++total_;
    ++untold_;
    if (last_line_ && now - *last_line_ < peer_line_interval) return std::nullopt;
    last_line_ = now;
    const std::uint64_t told = untold_;
    untold_ = 0;
    return told;
}

}  // namespace orvin
