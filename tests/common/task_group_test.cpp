/*
 * Spawns coroutines into a TaskGroup and then ends the group, checking both the answer and the
 * time taken. The tasks differ in how they meet a stop request: already finished, ended by it, or
 * ignoring it. The io_context runs on the test's own thread, so tasks advance only while a test
 * runs or polls it.
 */
#include "common/task_group.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace orvin {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    co_await timer.async_wait(asio::use_awaitable);
}

// Waits for a timer, and waits again whenever the wait is cancelled.
asio::awaitable<void> ignore_stop_requests() {
    // By default a coroutine that has been cancelled throws at its next co_await; turning that off
    // is what lets the loop wait again.
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(1h);
        co_await timer.async_wait(tuple_awaitable);
    }
}

// Runs `end_all` on the runtime; how long it took, and its answer.
struct Ended {
    bool all;
    std::chrono::steady_clock::duration took;
};
Ended end_all(asio::io_context& io, TaskGroup& group, std::chrono::milliseconds grace) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<bool> all;
    // An earlier run that ran out of work leaves the context stopped, and nothing would be run
    // below.
    io.restart();
    asio::co_spawn(io, group.end_all(grace), [&](std::exception_ptr, bool result) { all = result; });
    // Stops as soon as the answer is in, or when 5 s pass without a handler to run; a missing
    // answer then counts as false.
    while (!all && io.run_one_for(5s) > 0) {
    }
    return {all.value_or(false), std::chrono::steady_clock::now() - start};
}

TEST(TaskGroup, TasksThatEndedByThemselvesLeaveNothingToWaitFor) {
    asio::io_context io;
    TaskGroup group(io.get_executor());
    group.spawn(sleep_for(1ms));
    group.spawn(sleep_for(2ms));
    // Tasks count from the spawn, before the context has run them.
    EXPECT_EQ(group.running(), 2u);
    io.run();
    EXPECT_EQ(group.running(), 0u);
    const Ended ended = end_all(io, group, 10s);
    EXPECT_TRUE(ended.all);
    // Far below the 10 s grace, so an empty group does not sit it out.
    EXPECT_LT(ended.took, 1s);
}

TEST(TaskGroup, EndingStopsEveryTaskAtItsWaitAndReturnsWhenTheLastHasEnded) {
    asio::io_context io;
    TaskGroup group(io.get_executor());
    group.spawn(sleep_for(1h));  // a wait that throws when stopped
    // The closure dies at the end of this statement while the coroutine lives on, so the lambda
    // must capture nothing.
    group.spawn([]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        co_await timer.async_wait(tuple_awaitable);  // one that returns the error instead
    }());
    // Lets both tasks reach their waits, so that the stop meets them suspended there.
    io.poll();
    const Ended ended = end_all(io, group, 10s);
    EXPECT_TRUE(ended.all);
    EXPECT_LT(ended.took, 1s);
    EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, ATaskThatIgnoresTheStopIsReportedAfterTheGrace) {
    asio::io_context io;
    TaskGroup group(io.get_executor());
    group.spawn(ignore_stop_requests());
    group.spawn(sleep_for(1h));
    io.poll();
    const Ended ended = end_all(io, group, 200ms);
    EXPECT_FALSE(ended.all);
    EXPECT_GE(ended.took, 200ms);
    // The sleeper obeyed the stop, so just the stubborn task is left.
    EXPECT_EQ(group.running(), 1u);
}

}  // namespace
}  // namespace orvin
