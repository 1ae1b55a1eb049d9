#pragma once
// The echo canceller's far end, 10 ms frame by 10 ms frame, from the playback reference. Before
// each microphone frame it hands over every whole frame the speakers played since the one before.
// While the speakers play nothing at all (their stream rests while nobody talks) it hands over a
// silent frame with each microphone frame: the canceller hears the silence the room hears. After
// the microphone paused (push-to-talk released), only the newest part of what played meanwhile is
// handed over: the canceller needs the recent past of the far end, not all of it.
#include "common/clock.hpp"
#include "dsp/playback_reference.hpp"
#include "dsp/samples.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvin::voice {

class FarEndFeed {
public:
    // More waiting than this is a pause of the microphone, and what is kept of it.
    static constexpr std::size_t backlog_limit = 300 * engine_rate / 1000;
    static constexpr std::size_t kept_after_pause = 200 * engine_rate / 1000;
    // The speakers' stream wrote nothing for this long: it rests, and the room is silent.
    static constexpr std::chrono::milliseconds resting_after{60};

    explicit FarEndFeed(std::shared_ptr<const PlaybackReference> reference,
                        clock::Monotonic::time_point now = clock::Monotonic::now());

    // The far-end frames due before the microphone frame at `now`, oldest first; valid until the
    // next call.
    std::span<const PcmFrame> due(clock::Monotonic::time_point now = clock::Monotonic::now());

private:
    std::shared_ptr<const PlaybackReference> reference_;
    std::uint64_t cursor_;
    clock::Monotonic::time_point last_played_;
    std::vector<std::int16_t> gathered_;  // read, not yet a whole frame
    std::vector<std::int16_t> copy_;
    std::vector<PcmFrame> frames_;
};

}  // namespace orvin::voice
