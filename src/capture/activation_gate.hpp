#pragma once
// Voice activation: while it is on, the microphone sends only while the player talks. Sending
// goes on for 400 ms after the last voiced frame, so word endings are never cut, and then stops:
// the talk spurt ends. The frames of the last 60 ms before a spurt are kept and sent first when
// it opens, so the first syllable is whole: the listener gathers that much before it plays a
// spurt anyway, so they add no delay.
#include "dsp/samples.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace orvin::voice {

class ActivationGate {
public:
    static constexpr std::size_t hold_frames = 40;    // 400 ms
    static constexpr std::size_t kept_frames = 6;     // 60 ms

    struct Admitted {
        std::span<const PcmFrame> frames;  // to send now, oldest first
        bool spurt_starts = false;
    };
    // The frames to send now that `frame` came through the chain. Without `gating` every frame
    // goes; `voiced` from the voice detector.
    Admitted admit(const PcmFrame& frame, bool voiced, bool gating);
    // Nothing may go out (the game's privacy switch): what was kept is dropped, and the next
    // frame that may go decides afresh.
    void shut();
    // Whether the last frame went out.
    bool open() const { return open_; }

private:
    std::array<PcmFrame, kept_frames + 1> frames_{};  // kept frames, then the one admitted
    std::size_t kept_ = 0;
    std::size_t hold_ = 0;  // unvoiced frames that may still go
    bool open_ = false;
};

}  // namespace orvin::voice
