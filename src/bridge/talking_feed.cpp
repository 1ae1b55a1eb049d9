/*
 * Publishes the reported form ids to the talking overlay, then records when the report came, which
 * the health route shows as an age. A rejected body returns before either step, so it neither
 * changes the overlay nor refreshes the time.
 */
#include "bridge/talking_feed.hpp"

#include "bridge/json_body.hpp"
#include "local/talking_overlay.hpp"

namespace orvin::bridge {

boost::asio::awaitable<Response> handle_talking(const state::BridgeState& state, const Request& request) {
    auto extracted = extract_json(request, "TalkingBody",
                                  [](json::ObjectReader& r) { return r.required_u32_array({"formids"}); });
    if (auto* rejection = std::get_if<Response>(&extracted)) co_return std::move(*rejection);
    // The overlay's time counts milliseconds since the bridge started, on the monotonic clock, so
    // changes to the wall clock do not shift it.
    state.talking_overlay->publish(std::get<std::vector<std::uint32_t>>(extracted), clock::whole_ms_since(state.started));
    {
        auto last = co_await state.last_talking_at->lock();
        *last = clock::Monotonic::now();
    }
    co_return empty_response();
}

}  // namespace orvin::bridge
