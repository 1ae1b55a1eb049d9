// The sequence logic alone, where packets of other lengths overlap in ways real Opus streams
// rarely show.
#include "playback/voice_sequence.hpp"

#include <gtest/gtest.h>

namespace orvin::voice {
namespace {

// A held packet that lies inside a longer one played before it is dropped; the gap it leaves
// is more than concealment may bridge, so what follows starts afresh.
TEST(SpeakerSequence, OverlappingHeldPacketsNeverLeadToMoreThanFiveConcealedFrames) {
    SpeakerSequence sequence;
    ASSERT_EQ(sequence.arrive(10, 1, {}, false).size(), 1u);
    EXPECT_TRUE(sequence.arrive(13, 6, {}, false).empty());  // 13 to 18, held
    EXPECT_TRUE(sequence.arrive(12, 2, {}, false).empty());  // 12 and 13, held
    const auto due = sequence.arrive(20, 1, {}, true);       // running short: the gaps are given up
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].concealed_frames, 1u);  // 11, before 12
    EXPECT_EQ(due[1].concealed_frames, 0u);  // 14 to 19 missing: 20 starts afresh
}

}  // namespace
}  // namespace orvin::voice
