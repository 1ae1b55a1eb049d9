/*
 * Polls the time of the last position report and deactivates the link block when the reports stop.
 * The loop copies the time, asks WatchdogCheck for a decision and then sleeps until the next
 * deadline. The check keeps the one bit of memory that turns a long silence into a single clear.
 */
#include "bridge/watchdog.hpp"

#include "common/log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvin::bridge {

WatchdogCheck::Action WatchdogCheck::on_tick(const state::OptionalInstant& last_pos_at, clock::Monotonic::time_point now,
                                             std::chrono::milliseconds limit) {
    // A limit beyond what the clock's own unit can hold is never reached (and must not overflow).
    const bool reachable = limit < std::chrono::duration_cast<std::chrono::milliseconds>(clock::Monotonic::duration::max());
    // With a limit of 5000 ms, an age of exactly 5000 ms is still fresh. The reachable test must
    // come first, since the comparison converts the limit to the clock's finer unit.
    const bool stale = !last_pos_at || (reachable && now - *last_pos_at > limit);
    if (!stale) {
        // A fresh position arms the check again, so the next silence is cleared too.
        cleared_ = false;
        return Action::none;
    }
    if (cleared_) return Action::none;
    cleared_ = true;
    return Action::clear;
}

boost::asio::awaitable<void> run_position_watchdog(std::shared_ptr<AsyncMutex<local::MumbleLinkWriter>> link_writer,
                                                   std::shared_ptr<AsyncMutex<state::OptionalInstant>> last_pos_at,
                                                   std::chrono::milliseconds limit, std::chrono::milliseconds tick) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    WatchdogCheck check;
    // The first check runs at once; later ones keep a fixed 500 ms cadence.
    auto next = clock::Monotonic::now();
    for (;;) {
        state::OptionalInstant last;
        {
            // This guard ends before the writer's lock is requested, so the watchdog never holds
            // both.
            auto guard = co_await last_pos_at->lock();
            last = *guard;
        }
        if (check.on_tick(last, clock::Monotonic::now(), limit) == WatchdogCheck::Action::clear) {
            {
                auto writer = co_await link_writer->lock();
                writer->deactivate();
            }
            log::get(log::Target::bridge)
                .info("watchdog: no pos in >{}ms → positional audio cleared", limit.count());
        }
        // Counts from the previous deadline, not from now, so time spent waiting for locks does
        // not add up. After a long delay the deadline may already be past; the wait then ends at
        // once and the loop catches up.
        next += tick;
        timer.expires_at(next);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace orvin::bridge
