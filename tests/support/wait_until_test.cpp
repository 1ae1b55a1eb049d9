/*
 * Checks the polling wait with a lambda that counts its own calls, so the count shows both when
 * the wait ended and which value it saw last.
 */
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

TEST(WaitUntil, HoldsAsSoonAsTheValueOrTheTestIsMet) {
    int looks = 0;
    EXPECT_TRUE(wait_until("the third look", [&] { return ++looks; }, 3));
    EXPECT_EQ(looks, 3);
    // The count stands at 3, so the first look gives 4 and already passes.
    EXPECT_TRUE(wait_until("an even look", [&] { return ++looks; }, [](int n) { return n % 2 == 0; }));
    EXPECT_EQ(looks, 4);
}

TEST(WaitUntil, AWaitThatRunsOutSaysWhatItAwaitedAndWhatItSawLast) {
    int looks = 0;
    const testing::AssertionResult waited = wait_until("a thousand looks", [&] { return ++looks; }, 1000, 100ms);
    EXPECT_FALSE(waited);
    EXPECT_EQ(std::string(waited.message()), "waited 100 ms for a thousand looks; last seen: " + std::to_string(looks));
    EXPECT_GT(looks, 1);
}

}  // namespace
}  // namespace orvin::test
