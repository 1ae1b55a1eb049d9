#include "playback/playout_delay.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvin::voice {
namespace {

// The lowest record, and the second highest: one packet that comes far earlier than the rest
// (a bunch let go at once) says nothing about the spread.
struct Extremes {
    std::int64_t lowest;
    std::int64_t high;
};

Extremes extremes_of(const std::int32_t* records, std::size_t count) {
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    std::int64_t high = highest;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t value = records[i];
        lowest = std::min(lowest, value);
        if (value > highest) {
            high = highest;
            highest = value;
        } else if (value > high) {
            high = value;
        }
    }
    return {lowest, count < 2 ? highest : high};
}

}  // namespace

void PlayoutDelay::packet_arrived(std::size_t fill, std::size_t samples, bool starts_spurt) {
    if (starts_spurt) new_spurt();
    if (packets_since_loss_ < loss_memory_packets) ++packets_since_loss_;
    packet_samples_ = static_cast<std::int64_t>(std::clamp<std::size_t>(samples, shortest_packet, longest_packet));
    if (!std::exchange(measured_at_gap_, false)) record(fill);
}

void PlayoutDelay::gap_filled(std::size_t fill) {
    packets_since_loss_ = 0;
    record(fill);
    measured_at_gap_ = true;
}

void PlayoutDelay::record(std::size_t fill) {
    if (!played_) return;  // nothing plays yet to measure the packet against
    const std::int64_t headroom = static_cast<std::int64_t>(fill) - (waiting_ ? waited_ : 0);
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    record_[next_] = static_cast<std::int32_t>(std::clamp(headroom - shift_, -limit, limit));
    next_ = (next_ + 1) % headroom_records;
    count_ = std::min(count_ + 1, headroom_records);
    recompute();
}

void PlayoutDelay::recompute() {
    const Extremes found = extremes_of(record_.data(), count_);
    lowest_ = found.lowest;
    high_ = found.high;
}

bool PlayoutDelay::ready(std::size_t fill, std::size_t frames) const {
    if (fill < frames) return false;
    // And a packet more: lateness that grew once tends to grow again, and every time it
    // outgrows the delay is an underrun.
    if (waiting_ && count_ > 0) return low_now() + waited_ >= goal() + packet_samples_;
    return fill >= start_fill();
}

void PlayoutDelay::waited(std::size_t frames) {
    if (!played_) return;
    waiting_ = true;
    waited_ += static_cast<std::int64_t>(frames);
    if (waited_ > longest_stall) new_spurt();
}

std::size_t PlayoutDelay::take_for(std::size_t frames, std::size_t fill, bool quiet) {
    if (waiting_) {
        // The wait lengthened everything still to come, as a stretch would have.
        shift_ += waited_;
        waited_ = 0;
        waiting_ = false;
    }
    played_ = true;
    if (count_ == 0) return frames;
    const std::int64_t excess = low_now() - goal();
    if (excess < 0) {
        trimming_ = false;
        const std::size_t divisor = quiet ? quiet_stretch_divisor : stretch_divisor;
        const auto stretch = static_cast<std::size_t>(std::min<std::int64_t>(-excess, static_cast<std::int64_t>(frames / divisor)));
        shift_ += static_cast<std::int64_t>(stretch);
        return frames - stretch;
    }
    // Once well above the goal, everything above it goes: trimming only down to the
    // hysteresis would leave that much behind for good.
    if (excess > trim_hysteresis && count_ >= records_before_trim) trimming_ = true;
    if (!trimming_ || excess == 0) {
        trimming_ = false;
        return frames;
    }
    const std::size_t room = fill > frames ? fill - frames : 0;
    const auto trim = std::min({static_cast<std::size_t>(excess), frames / trim_speedup_divisor, room});
    shift_ -= static_cast<std::int64_t>(trim);
    return frames + trim;
}

std::size_t PlayoutDelay::skippable() const {
    if (!trimming_) return 0;
    return static_cast<std::size_t>(std::max<std::int64_t>(low_now() - goal(), 0));
}

std::size_t PlayoutDelay::restart() {
    new_spurt();
    return start_fill();
}

std::size_t PlayoutDelay::start_fill() const {
    return static_cast<std::size_t>(packet_samples_ + spread() + goal());
}

void PlayoutDelay::new_spurt() {
    if (count_ >= records_before_trim) {
        prior_spread_ = high_ - lowest_;
    } else if (count_ >= 2) {
        prior_spread_ = std::max(prior_spread_, high_ - lowest_);
    }
    next_ = 0;
    count_ = 0;
    lowest_ = 0;
    high_ = 0;
    shift_ = 0;
    waited_ = 0;
    played_ = false;
    waiting_ = false;
    trimming_ = false;
    measured_at_gap_ = false;
}

std::int64_t PlayoutDelay::goal() const { return headroom_goal + (loss_recent() ? packet_samples_ : 0); }

std::int64_t PlayoutDelay::spread() const {
    const std::int64_t measured = count_ >= 2 ? high_ - lowest_ : 0;
    return count_ >= records_before_trim ? measured : std::max(prior_spread_, measured);
}

}  // namespace orvin::voice
