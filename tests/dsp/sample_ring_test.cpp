// A speaker's sample ring: what goes in comes out oldest first, across the wrap, and a push
// beyond the capacity drops the oldest samples.
#include "dsp/sample_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace orvin::voice {
namespace {

// Index 0 has to be the oldest sample wherever it lies in the ring, so reading by index also
// checks the order; an empty ring gives an empty vector.
std::vector<std::int16_t> contents(const SampleRing& ring) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < ring.size(); ++i) out.push_back(ring[i]);
    return out;
}

std::vector<std::int16_t> counting(std::int16_t from, std::size_t count) {
    std::vector<std::int16_t> values(count);
    std::iota(values.begin(), values.end(), from);
    return values;
}

TEST(SampleRing, KeepsTheNewestSamplesOldestFirst) {
    struct Case {
        const char* what;
        std::size_t dropped_first;  // pushed and dropped before, to move the start
        std::size_t pushed;
        std::vector<std::int16_t> kept;
    };
    // The ring below holds 8 samples. Pushing 11, numbered 0 to 10, leaves 3 to 10; pushing 20 at
    // once leaves 12 to 19.
    const std::vector<Case> cases{
        {"fits", 0, 5, counting(0, 5)},
        {"runs past the end and on at the start", 6, 5, counting(0, 5)},
        {"fills the ring exactly across the wrap", 3, 8, counting(0, 8)},
        {"overflows: the oldest go", 3, 11, counting(3, 8)},
        {"longer than the ring on its own", 0, 20, counting(12, 8)},
    };
    for (const auto& c : cases) {
        SampleRing ring(8);
        // These values count from 100, so one that outlived the drop could not pass for a sample
        // of the push under test, which counts from 0.
        ring.push(counting(100, c.dropped_first));
        ring.drop_front(c.dropped_first);
        ring.push(counting(0, c.pushed));
        EXPECT_EQ(contents(ring), c.kept) << c.what;
    }
}

TEST(SampleRing, DropsAndPushesInTurnAroundTheRing) {
    SampleRing ring(7);
    std::vector<std::int16_t> expected;
    std::int16_t next = 0;
    for (int round = 0; round < 20; ++round) {
        const auto pushed = counting(next, 3);
        next = static_cast<std::int16_t>(next + 3);
        ring.push(pushed);
        expected.insert(expected.end(), pushed.begin(), pushed.end());
        // A plain vector models the ring. Each round adds three and takes two, so the size after a
        // round goes 1, 2, 3, 4, 5; from the sixth round on the push makes eight, and the oldest
        // sample goes before the two dropped.
        if (expected.size() > 7) expected.erase(expected.begin(), expected.end() - 7);
        ring.drop_front(2);
        expected.erase(expected.begin(), expected.begin() + 2);
        ASSERT_EQ(contents(ring), expected) << "round " << round;
    }
}

}  // namespace
}  // namespace orvin::voice
