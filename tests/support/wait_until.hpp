#pragma once
// Waits for the state a test expects instead of sleeping for it. A wait that runs out fails
// loudly: the failure names what was awaited and the last value seen.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvin::test {

// Looks at `observe()` every 20 ms until it shows `wanted` (a value to equal, or a test of the
// value) or `limit` has passed; for ASSERT_TRUE and EXPECT_TRUE.
template <class Observe, class Wanted = bool>
[[nodiscard]] testing::AssertionResult wait_until(std::string_view what, Observe observe, Wanted wanted = true,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto seen = observe();
        bool shown = false;
        if constexpr (std::is_invocable_r_v<bool, Wanted&, const decltype(seen)&>) {
            shown = wanted(seen);
        } else {
            shown = seen == wanted;
        }
        if (shown) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) {
            return testing::AssertionFailure() << "waited " << limit.count() << " ms for " << what
                                               << "; last seen: " << testing::PrintToString(seen);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The same wait where its outcome is only a branch, not a failure.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return static_cast<bool>(wait_until("", std::move(condition), true, limit));
}

}  // namespace orvin::test
