#pragma once
// The last stage of playback: a stereo-linked peak limiter. A frame that would exceed full
// scale lowers the gain at once to exactly full scale; the gain then recovers smoothly (50 ms
// time constant). A signal that never reaches full scale passes unchanged.
#include <cstdint>

namespace orvin::voice {

class PeakLimiter {
public:
    explicit PeakLimiter(std::uint32_t sample_rate);

    void process(float& left, float& right);
    float gain() const { return gain_; }

private:
    float gain_ = 1.0f;
    float recovery_;
};

}  // namespace orvin::voice
