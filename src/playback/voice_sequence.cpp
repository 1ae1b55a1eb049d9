/*
 * Puts packets back in order by keeping early ones in a map sorted by sequence number and
 * releasing them from the front. next_ is the number expected next and is empty between spurts;
 * held_ has entries only while next_ is set, which lets release() and frontier() read it
 * unchecked.
 */
#include "playback/voice_sequence.hpp"

#include <algorithm>
#include <iterator>

namespace orvin::voice {
namespace {

// Numbers near the end of the range wrap around; whatever they make of a gap, no more than
// five frames are ever concealed.
std::uint64_t concealable(std::uint64_t gap) { return gap <= max_concealed_frames ? gap : 0; }

}  // namespace

std::vector<Playout> SpeakerSequence::arrive(std::uint64_t seq, std::uint64_t frames, std::vector<std::uint8_t> packet,
                                             bool running_short) {
    Held arrived{std::max<std::uint64_t>(frames, 1), std::move(packet)};
    if (!next_) {
        std::vector<Playout> due;
        play(seq, std::move(arrived), 0, due, true);
        return due;
    }
    const bool behind = seq < *next_;
    if ((behind && *next_ - seq <= restart_backward_frames) || inside_held(seq)) return {};
    // With 10 expected and nothing held, 15 is accepted after a gap of five frames, while 16
    // starts a new spurt; held packets move that limit on.
    if (behind || seq > frontier() + max_concealed_frames) {
        // A new spurt or a sender counting afresh: what was held belongs before it.
        std::vector<Playout> due;
        release(due, true);
        play(seq, std::move(arrived), 0, due, true);
        return due;
    }
    held_.emplace(seq, std::move(arrived));
    std::vector<Playout> due;
    release(due, running_short);
    return due;
}

std::vector<Playout> SpeakerSequence::end_spurt() {
    std::vector<Playout> due = stop_waiting();
    // Cleared only after the held packets are out, because release() measures each gap against it.
    next_.reset();
    return due;
}

std::vector<Playout> SpeakerSequence::stop_waiting() {
    std::vector<Playout> due;
    release(due, true);
    return due;
}

std::uint64_t SpeakerSequence::frontier() const {
    if (held_.empty()) return *next_;
    const auto& [seq, last] = *held_.rbegin();
    return seq + last.frames;
}

bool SpeakerSequence::inside_held(std::uint64_t seq) const {
    // A held packet 20 with two frames covers 20 and 21: for 21 the entry before the upper bound
    // is 20, and 21 < 22.
    auto after = held_.upper_bound(seq);
    if (after == held_.begin()) return false;
    const auto& [start, held] = *std::prev(after);
    return seq < start + held.frames;
}

void SpeakerSequence::play(std::uint64_t seq, Held held, std::uint64_t concealed, std::vector<Playout>& due,
                           bool starts_spurt) {
    due.push_back({concealed, std::move(held.packet), starts_spurt});
    next_ = seq + held.frames;
}

void SpeakerSequence::release(std::vector<Playout>& due, bool give_up) {
    while (!held_.empty()) {
        auto first = held_.begin();
        if (first->first < *next_) {  // inside a longer packet played before it
            held_.erase(first);
            continue;
        }
        const std::uint64_t gap = first->first - *next_;
        // With 10 expected, 11 waits, since 11 < 14; once 14 arrives, 10 counts as lost and 11
        // plays after one concealed frame.
        const bool may_still_come = held_.rbegin()->first < *next_ + reorder_frames;
        if (gap > 0 && may_still_come && !give_up) return;
        const std::uint64_t seq = first->first;
        Held held = std::move(first->second);
        held_.erase(first);
        play(seq, std::move(held), concealable(gap), due);
    }
}

}  // namespace orvin::voice
