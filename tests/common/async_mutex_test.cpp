/*
 * Four coroutines on one thread contend for an AsyncMutex and suspend while holding it, to show
 * that the lock excludes the others across a suspension and loses no increment.
 */
#include "common/async_mutex.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvin {
namespace {
namespace asio = boost::asio;

TEST(AsyncMutex, WaitersQueueWithoutLosingUpdates) {
    asio::io_context io;
    AsyncMutex<int> counter(io.get_executor(), 0);
    int inside = 0;
    int max_inside = 0;
    // A coroutine lambda reads its captures through the closure, so the closure needs a name that
    // outlives the run.
    auto worker = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) {
            auto guard = co_await counter.lock();
            max_inside = std::max(max_inside, ++inside);
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds(1));
            // Suspending here lets the other workers run; a lock that failed to hold them back
            // would let `inside` reach 2.
            co_await pause.async_wait(asio::use_awaitable);  // a wait while holding the lock
            ++*guard;
            --inside;
        }
    };
    for (int i = 0; i < 4; ++i) asio::co_spawn(io, worker(), asio::detached);
    io.run();
    // Four workers times 200 rounds make 800.
    auto check = [&]() -> asio::awaitable<void> { EXPECT_EQ(*co_await counter.lock(), 800); };
    io.restart();
    asio::co_spawn(io, check(), asio::detached);
    io.run();
    EXPECT_EQ(max_inside, 1);
}

}  // namespace
}  // namespace orvin
