/*
 * Pairs the last arrival's time with a resting flag to wake a resting stream.
 */
#include "playback/voice_arrivals.hpp"

namespace orvin::voice {

void VoiceArrivals::note_voice(clock::Monotonic::time_point now) {
    last_voice_.store(now.time_since_epoch().count());
    if (!resting_.exchange(false)) return;
    wake_.with([](const std::function<void()>& wake) {
        if (wake) wake();
    });
}

bool VoiceArrivals::try_rest(std::chrono::nanoseconds quiet, clock::Monotonic::time_point now) {
    // Set before the time is read, so an arrival in between runs the wake-up, even if this then
    // returns false.
    resting_.store(true);
    const clock::Monotonic::time_point last{clock::Monotonic::duration{last_voice_.load()}};
    if (now - last >= quiet) return true;
    resting_.store(false);
    return false;
}

}  // namespace orvin::voice
