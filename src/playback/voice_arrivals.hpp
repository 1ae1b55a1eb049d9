#pragma once
// When received voice last arrived, and whether the speakers' stream rests for the silence. The
// receive path notes each arrival; the side that rests the stream decides on its own strand. The
// two meet through sequentially consistent atomics: whichever acts second sees the other, so a
// voice that arrives while the stream goes to rest always wakes it.
#include "common/clock.hpp"
#include "common/guarded.hpp"

#include <atomic>
#include <chrono>
#include <functional>

namespace orvin::voice {

class VoiceArrivals {
public:
    VoiceArrivals() = default;
    VoiceArrivals(const VoiceArrivals&) = delete;
    VoiceArrivals& operator=(const VoiceArrivals&) = delete;

    // From the receive path: voice arrived. While resting, the first arrival runs the wake-up.
    void note_voice(clock::Monotonic::time_point now = clock::Monotonic::now());
    // Marks the stream resting when no voice arrived for `quiet`; true when it now rests.
    bool try_rest(std::chrono::nanoseconds quiet, clock::Monotonic::time_point now = clock::Monotonic::now());
    bool resting() const { return resting_.load(); }
    // What a voice arriving at rest runs (on the receive path, so it should only post work).
    void on_wake(std::function<void()> wake) { wake_.set(std::move(wake)); }
    // The stream is about to play again; its first callback takes the mark (see below).
    void mark_resumed() { resumed_.store(true); }
    bool take_resumed() { return resumed_.exchange(false); }

private:
    std::atomic<clock::Monotonic::rep> last_voice_{clock::Monotonic::now().time_since_epoch().count()};
    std::atomic<bool> resting_{false};
    std::atomic<bool> resumed_{false};
    Guarded<std::function<void()>> wake_;
};

}  // namespace orvin::voice
