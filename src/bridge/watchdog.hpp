#pragma once
// Clears the Mumble Link block once per silence of the position feed.
#include "local/mumble_link_writer.hpp"
#include "state/bridge_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace orvin::bridge {

// The shortest wait between two looks, so that a limit of 0 does not spin.
inline constexpr std::chrono::milliseconds watchdog_tick{500};

// Remembers whether the current silence was already cleared.
class WatchdogCheck {
public:
    enum class Action { none, clear };
    // Stale: no position yet, or the last one strictly older than the limit.
    Action on_tick(const state::OptionalInstant& last_pos_at, clock::Monotonic::time_point now,
                   std::chrono::milliseconds limit);
    // When to look again, instead of every tick: a fresh position is looked at the first instant
    // it is stale. Otherwise nothing goes stale before a new position comes, and one that comes is
    // still fresh `limit` after this look: the next look, after the limit (at least a tick), sees
    // it and so clears its silence in turn.
    static clock::Monotonic::time_point next_look(const state::OptionalInstant& last_pos_at,
                                                  clock::Monotonic::time_point now, std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds tick = watchdog_tick);

private:
    bool cleared_ = false;
};

boost::asio::awaitable<void> run_position_watchdog(std::shared_ptr<AsyncMutex<local::MumbleLinkWriter>> link_writer,
                                                   std::shared_ptr<AsyncMutex<state::OptionalInstant>> last_pos_at,
                                                   std::chrono::milliseconds limit,
                                                   std::chrono::milliseconds tick = watchdog_tick);

}  // namespace orvin::bridge
