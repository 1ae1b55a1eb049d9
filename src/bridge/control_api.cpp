#include "bridge/control_api.hpp"

#include "bridge/audio_routes.hpp"
#include "bridge/position_feed.hpp"
#include "bridge/status_routes.hpp"
#include "bridge/talking_feed.hpp"

namespace orvin::bridge {
namespace {

using StatePtr = std::shared_ptr<const BridgeState>;

// Adapts a plain handler that needs the state (and maybe the request) to the router's form.
template <class F>
Handler with_state(StatePtr state, F f) {
    return [state = std::move(state), f](const Request& request) -> boost::asio::awaitable<Response> {
        if constexpr (std::is_invocable_v<F, const BridgeState&, const Request&>) {
            co_return f(*state, request);
        } else {
            co_return f(*state);
        }
    };
}

template <class F>
Handler with_state_async(StatePtr state, F f) {
    return [state = std::move(state), f](const Request& request) -> boost::asio::awaitable<Response> {
        if constexpr (std::is_invocable_v<F, const BridgeState&, const Request&>) {
            co_return co_await f(*state, request);
        } else {
            co_return co_await f(*state);
        }
    };
}

}  // namespace

std::shared_ptr<const Router> make_control_api(StatePtr state) {
    using http::verb;
    auto router = std::make_shared<Router>();
    router->add("/pos", verb::post, with_state_async(state, handle_position))
        .add("/talking", verb::post, with_state_async(state, handle_talking))
        .add("/audio/settings", verb::get, with_state(state, get_settings))
        .add("/audio/settings", verb::post, with_state(state, post_settings))
        .add("/audio/save", verb::post, with_state(state, post_save))
        .add("/audio/diag", verb::get, with_state(state, get_audio_diag))
        .add("/audio/device", verb::post, with_state(state, post_device))
        .add("/audio/mic_level", verb::get, with_state(state, get_mic_level))
        .add("/audio/voice-range", verb::get, with_state(state, get_voice_range))
        .add("/audio/voice-range", verb::post, with_state(state, post_voice_range))
        .add("/audio/source-range", verb::get, with_state(state, get_source_ranges))
        .add("/audio/source-range", verb::post, with_state(state, post_source_range))
        .add("/audio/identity", verb::get, with_state(state, get_identity))
        .add("/health", verb::get, with_state_async(state, get_health));
    return router;
}

}  // namespace orvin::bridge
