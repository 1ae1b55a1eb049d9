#pragma once
// Where a speaker's packet belongs in its talk spurt, by sequence number. A sequence number
// counts 10 ms frames, so a packet of 20 ms moves it by 2: the next expected number is the
// last one plus the frames that packet held.
#include <cstdint>
#include <optional>

namespace orvin::voice {

inline constexpr std::uint64_t max_concealed_frames = 5;
// A step back further than this (1 s) is a sender that started counting afresh, not a late packet.
inline constexpr std::uint64_t restart_backward_frames = 100;

struct SequenceStep {
    bool play = true;
    std::uint64_t concealed_frames = 0;  // 10 ms frames to conceal before the packet
};

class SpeakerSequence {
public:
    // The packet `seq` holding `frames` 10 ms frames (at least 1 is counted). A late or repeated
    // packet is not played; a gap of up to five frames is concealed, a longer one starts a new
    // spurt.
    SequenceStep arrive(std::uint64_t seq, std::uint64_t frames);
    // After the last packet of a spurt the next one starts afresh.
    void end_spurt() { next_.reset(); }

private:
    std::optional<std::uint64_t> next_;
};

}  // namespace orvin::voice
