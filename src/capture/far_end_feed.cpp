/*
 * Each call cuts the playback written since the last one into whole frames and keeps the remainder
 * in gathered_ for the next call. cursor_ marks how far the reference has been read.
 */
#include "capture/far_end_feed.hpp"

#include <algorithm>

namespace orvin::voice {

// Playback from before construction is skipped, and the backdated last_played_ lets even the first
// call give silence.
FarEndFeed::FarEndFeed(std::shared_ptr<const PlaybackReference> reference, clock::Monotonic::time_point now)
    : reference_(std::move(reference)), cursor_(reference_->written()), last_played_(now - resting_after) {
    gathered_.reserve(backlog_limit + frame_samples);
    copy_.resize(backlog_limit);
    frames_.reserve(backlog_limit / frame_samples + 1);
}

std::span<const PcmFrame> FarEndFeed::due(clock::Monotonic::time_point now) {
    frames_.clear();
    const std::uint64_t written = reference_->written();
    if (written - cursor_ > backlog_limit) {
        // The part frame is dropped too, since its samples no longer adjoin those at the new
        // cursor.
        cursor_ = written - kept_after_pause;
        gathered_.clear();
    }
    const PlaybackReference::Copied copied = reference_->read(cursor_, copy_);
    if (copied.from != cursor_) gathered_.clear();  // overwritten: what was gathered does not go on
    cursor_ = copied.from + copied.count;
    if (copied.count != 0) last_played_ = now;
    gathered_.insert(gathered_.end(), copy_.begin(), copy_.begin() + static_cast<std::ptrdiff_t>(copied.count));
    std::size_t taken = 0;
    for (; gathered_.size() - taken >= frame_samples; taken += frame_samples) {
        auto& frame = frames_.emplace_back();
        std::copy_n(gathered_.begin() + static_cast<std::ptrdiff_t>(taken), frame_samples, frame.begin());
    }
    gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(taken));
    // A leftover part frame is cleared here, or it would be joined to sound played after the rest.
    if (frames_.empty() && now - last_played_ >= resting_after) {
        gathered_.clear();
        frames_.emplace_back().fill(0);
    }
    return frames_;
}

}  // namespace orvin::voice
