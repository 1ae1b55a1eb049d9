// The fixed queue keeps first-in first-out order across its storage's wrap-around, and gives
// up what it holds when cleared.
#include "common/fixed_queue.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace orvin {
namespace {

TEST(FixedQueue, KeepsOrderAcrossTheWrapAround) {
    FixedQueue<int, 3> queue;
    int next_in = 0;
    int next_out = 0;
    // Two in, one out, until the slots have been reused several times.
    for (int round = 0; round < 5; ++round) {
        if (queue.size() < 3) queue.push_back(next_in++);
        if (queue.size() < 3) queue.push_back(next_in++);
        EXPECT_EQ(queue.front(), next_out) << round;
        queue.pop_front();
        ++next_out;
    }
    while (!queue.empty()) {
        EXPECT_EQ(queue.front(), next_out++);
        queue.pop_front();
    }
    EXPECT_EQ(next_out, next_in);
}

TEST(FixedQueue, ClearReleasesWhatItHeld) {
    auto shared = std::make_shared<int>(7);
    FixedQueue<std::shared_ptr<int>, 2> queue;
    queue.push_back(shared);
    queue.push_back(shared);
    EXPECT_EQ(shared.use_count(), 3);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace orvin
