// The meeting of the receive path and the stream's rest: resting only after the quiet span, and
// exactly one wake-up for the first voice at rest.
#include "playback/voice_arrivals.hpp"

#include <gtest/gtest.h>

namespace orvin::voice {
namespace {
using namespace std::chrono_literals;

TEST(VoiceArrivals, RestsOnlyAfterTheQuietSpanAndTheFirstVoiceWakesOnce) {
    VoiceArrivals activity;
    int wakes = 0;
    activity.on_wake([&] { ++wakes; });
    const auto start = clock::Monotonic::now();
    activity.note_voice(start);
    EXPECT_EQ(wakes, 0);  // not resting: nothing to wake

    EXPECT_FALSE(activity.try_rest(3s, start + 2s));
    EXPECT_FALSE(activity.resting());
    EXPECT_TRUE(activity.try_rest(3s, start + 3s));
    EXPECT_TRUE(activity.resting());

    activity.note_voice(start + 4s);
    activity.note_voice(start + 4s + 10ms);
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(activity.resting());
    EXPECT_FALSE(activity.try_rest(3s, start + 5s));
}

TEST(VoiceArrivals, AVoiceAtRestWithoutAWakeUpOnlyEndsTheRest) {
    VoiceArrivals activity;
    ASSERT_TRUE(activity.try_rest(0s));
    activity.note_voice();
    EXPECT_FALSE(activity.resting());
}

}  // namespace
}  // namespace orvin::voice
