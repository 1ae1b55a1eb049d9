/*
 * Places each packet against the expected number `next_`: with 10 expected, 12 conceals 2 frames,
 * while 9 is dropped and leaves `next_` alone.
 */
#include "voice/voice_sequence.hpp"

#include <algorithm>

namespace orvin::voice {

SequenceStep SpeakerSequence::arrive(std::uint64_t seq, std::uint64_t frames) {
    SequenceStep step;
    if (next_ && seq < *next_ && *next_ - seq <= restart_backward_frames) return {.play = false};
    if (next_ && seq > *next_ && seq - *next_ <= max_concealed_frames) step.concealed_frames = seq - *next_;
    next_ = seq + std::max<std::uint64_t>(frames, 1);
    return step;
}

}  // namespace orvin::voice
