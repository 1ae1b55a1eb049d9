// The watchdog clears the link once per silence of the position feed.
#include "bridge/watchdog.hpp"
#include "support/test_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;
using Action = bridge::WatchdogCheck::Action;

// One check object runs through all the rows in order, because each verdict depends on the calls
// before it: the first stale tick of a silence gives clear, later ones give none, and a fresh
// position arms it again.
TEST(WatchdogCheck, ClearsOncePerSilence) {
    const auto t0 = clock::Monotonic::now();
    const auto limit = 5000ms;
    bridge::WatchdogCheck check;
    struct Step {
        state::OptionalInstant last;
        clock::Monotonic::time_point now;
        Action expected;
    };
    // Age is `now` minus `last`. In the final row 15200 ms less 10 s is 5200 ms, over the 5000 ms
    // limit, so a second silence clears again. The row at 9 s has an age of 8 s, yet its silence
    // was already cleared.
    const Step steps[] = {
        {std::nullopt, t0, Action::clear},          // start-up: nothing reported yet
        {std::nullopt, t0 + 500ms, Action::none},   // same silence
        {t0 + 1s, t0 + 1s, Action::none},           // fresh: re-armed
        {t0 + 1s, t0 + 6s, Action::none},           // exactly at the limit is still fresh
        {t0 + 1s, t0 + 6s + 1ms, Action::clear},    // strictly older
        {t0 + 1s, t0 + 9s, Action::none},
        {t0 + 10s, t0 + 10s, Action::none},
        {t0 + 10s, t0 + 15200ms, Action::clear},
    };
    for (const auto& step : steps) EXPECT_EQ(check.on_tick(step.last, step.now, limit), step.expected);
}

TEST(WatchdogCheck, ZeroLimitMakesAnyPositionStale) {
    bridge::WatchdogCheck check;
    const auto t0 = clock::Monotonic::now();
    EXPECT_EQ(check.on_tick(t0, t0 + 1ms, 0ms), Action::clear);
}

TEST(WatchdogCheck, HugeLimitNeverExpiresAFreshPosition) {
    bridge::WatchdogCheck check;
    const auto t0 = clock::Monotonic::now();
    // On a nanosecond clock, converting milliseconds::max() overflows 64 bits, so the check must
    // not depend on a plain duration comparison or on adding the limit to a time point.
    EXPECT_EQ(check.on_tick(t0, t0 + 24h, std::chrono::milliseconds::max()), Action::none);
    // With no position at all even the largest limit does not help, and the call above left the
    // check armed.
    EXPECT_EQ(check.on_tick(std::nullopt, t0, std::chrono::milliseconds::max()), Action::clear);
}

TEST(PositionWatchdog, ZeroesTheSharedBlockWhenReportsStop) {
    boost::asio::io_context io;
    const auto names = unique_block_names();
    ForeignBlock mumble(names.mumble_link, local::link_layout::native.size);
    auto writer = std::make_shared<AsyncMutex<local::MumbleLinkWriter>>(
        io.get_executor(), local::MumbleLinkWriter(names.mumble_link, "Game", "Bridge"));
    // One report puts data into the block; the watchdog then sees it go stale.
    boost::asio::co_spawn(io, [writer]() -> boost::asio::awaitable<void> {
        auto w = co_await writer->lock();
        w->update({}, {});
    }, boost::asio::detached);
    io.run_for(50ms);
    ASSERT_EQ(mumble.u32(local::link_layout::ui_version), 2u);

    // The first run ended for lack of work, which stops the context; without a restart the later
    // runs would return at once.
    io.restart();
    // Nothing updates this instant again, so it passes the 400 ms limit during the second of the
    // two runs below.
    auto last_pos_at = std::make_shared<AsyncMutex<state::OptionalInstant>>(io.get_executor(), clock::Monotonic::now());
    boost::asio::co_spawn(io, bridge::run_position_watchdog(writer, last_pos_at, 400ms, 20ms), boost::asio::detached);
    io.run_for(100ms);
    EXPECT_EQ(mumble.u32(local::link_layout::ui_version), 2u);  // still fresh
    io.run_for(800ms);
    EXPECT_EQ(mumble.u32(local::link_layout::ui_version), 0u);
    EXPECT_EQ(mumble.u32(local::link_layout::ui_tick), 0u);
}

}  // namespace
}  // namespace orvin::test
