/*
 * Watches the age of the last position and deactivates the link block when it grows past the
 * limit. The loop copies the instant, lets WatchdogCheck decide, clears if told to, then sleeps
 * until the moment next_look names. Both steps are given the same copy, so a position that arrives
 * meanwhile is met at the next look.
 */
#include "bridge/watchdog.hpp"

#include "common/log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvin::bridge {

namespace {

bool reachable(std::chrono::milliseconds limit) {
    return limit < std::chrono::duration_cast<std::chrono::milliseconds>(clock::Monotonic::duration::max());
}

// `now` + `wait`, or the clock's end where that would overflow.
clock::Monotonic::time_point after(clock::Monotonic::time_point now, clock::Monotonic::duration wait) {
    return wait > clock::Monotonic::time_point::max() - now ? clock::Monotonic::time_point::max() : now + wait;
}

}  // namespace

WatchdogCheck::Action WatchdogCheck::on_tick(const state::OptionalInstant& last_pos_at, clock::Monotonic::time_point now,
                                             std::chrono::milliseconds limit) {
    // A limit beyond what the clock's own unit can hold is never reached (and must not overflow).
    const bool stale = !last_pos_at || (reachable(limit) && now - *last_pos_at > limit);
    if (!stale) {
        // A fresh position arms the check again, so the next silence is cleared in its turn.
        cleared_ = false;
        return Action::none;
    }
    if (cleared_) return Action::none;
    // Stays set until a fresh position is seen, so one silence gives one clear; with no position
    // at all the very first look clears.
    cleared_ = true;
    return Action::clear;
}

clock::Monotonic::time_point WatchdogCheck::next_look(const state::OptionalInstant& last_pos_at,
                                                      clock::Monotonic::time_point now, std::chrono::milliseconds limit,
                                                      std::chrono::milliseconds tick) {
    if (!reachable(limit)) return clock::Monotonic::time_point::max();  // nothing ever goes stale
    const clock::Monotonic::duration span = limit;
    if (last_pos_at && now - *last_pos_at <= span) {
        // With a limit of 1000 ms and a position 300 ms old this is 700 ms ahead plus one clock
        // unit, since an age of exactly 1000 ms is not yet stale.
        return after(now, span - (now - *last_pos_at) + clock::Monotonic::duration(1));
    }
    return after(now, std::max<clock::Monotonic::duration>(span, tick));
}

boost::asio::awaitable<void> run_position_watchdog(std::shared_ptr<AsyncMutex<local::MumbleLinkWriter>> link_writer,
                                                   std::shared_ptr<AsyncMutex<state::OptionalInstant>> last_pos_at,
                                                   std::chrono::milliseconds limit, std::chrono::milliseconds tick) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    WatchdogCheck check;
    // The first check runs at once; each later one when something may have gone stale.
    for (;;) {
        state::OptionalInstant last;
        {
            // This lock is released before the writer's is taken, so the two are not held together
            // while the block is cleared.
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
        timer.expires_at(WatchdogCheck::next_look(last, clock::Monotonic::now(), limit, tick));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace orvin::bridge
