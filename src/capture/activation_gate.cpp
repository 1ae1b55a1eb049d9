/*
 * Decides frame by frame whether audio goes out, keeping the latest closed frames in a buffer and
 * handing them over with the frame that opens the gate.
 */
#include "capture/activation_gate.hpp"

#include <algorithm>

namespace orvin::voice {

ActivationGate::Admitted ActivationGate::admit(const PcmFrame& frame, bool voiced, bool gating) {
    const bool was_open = open_;
    if (!gating || voiced) {
        hold_ = hold_frames;
        open_ = true;
    } else if (hold_ > 0) {
        --hold_;
        open_ = true;
    } else {
        open_ = false;
    }
    if (!open_) {
        // Kept for a spurt to come: the oldest goes when room is needed.
        if (kept_ == kept_frames) {
            std::rotate(frames_.begin(), frames_.begin() + 1, frames_.begin() + static_cast<std::ptrdiff_t>(kept_));
            --kept_;
        }
        frames_[kept_++] = frame;
        return {};
    }
    frames_[kept_] = frame;
    // The span looks into the gate's own buffer, which later calls of admit overwrite, so the
    // frames must be used before the next one.
    const std::span<const PcmFrame> due(frames_.data(), kept_ + 1);
    kept_ = 0;
    return {due, !was_open};
}

void ActivationGate::shut() {
    kept_ = 0;
    hold_ = 0;
    open_ = false;
}

}  // namespace orvin::voice
