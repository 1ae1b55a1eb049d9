/*
 * Keeps a lifetime count beside a second one that returns to zero whenever a line falls due and
 * takes it.
 */
#include "playback/peer_faults.hpp"

namespace orvin::voice {

std::optional<std::uint64_t> PeerFaults::note(clock::Monotonic::time_point now) {
    ++total_;
    ++untold_;
    if (last_line_ && now - *last_line_ < peer_fault_line_interval) return std::nullopt;
    last_line_ = now;
    const std::uint64_t told = untold_;
    untold_ = 0;
    return told;
}

}  // namespace orvin::voice
