/*
 * Builds the table that maps each path and method to a route function. The route functions differ
 * in signature, so with_state and blocking_with_state wrap them into the one handler form the
 * router takes, a coroutine given the request. A request runs through its wrapper into call_route,
 * which passes the arguments the function accepts. The wrapped handlers share ownership of one
 * BridgeState, so it lives at least as long as they do.
 */
#include "bridge/control_api.hpp"

#include "bridge/audio_routes.hpp"
#include "bridge/game_routes.hpp"
#include "bridge/player_routes.hpp"
#include "bridge/position_feed.hpp"
#include "bridge/processing_route.hpp"
#include "bridge/spatial_route.hpp"
#include "bridge/speakers_route.hpp"
#include "bridge/status_page.hpp"
#include "bridge/status_routes.hpp"
#include "bridge/talking_feed.hpp"
#include "common/blocking_work.hpp"

namespace orvin::bridge {
namespace {

using StatePtr = std::shared_ptr<const state::BridgeState>;

// Calls a route function with the state, and with the request when it takes one.
template <class F>
decltype(auto) call_route(const F& f, const state::BridgeState& state, const Request& request) {
    // Decided at compile time for each route. The branch not taken is discarded, so it neither has
    // to compile for that function nor affects the deduced return type.
    if constexpr (std::is_invocable_v<F, const state::BridgeState&, const Request&>) {
        return f(state, request);
    } else {
        return f(state);
    }
}

// Adapts a route function that needs the state (and maybe the request), plain or awaitable,
// to the router's handler form.
template <class F>
Handler with_state(StatePtr state, F f) {
    // Captures of a coroutine lambda stay in the lambda object and are not copied into the
    // coroutine, and the request is a reference, so both the handler and the request must outlive
    // the awaited call.
    return [state = std::move(state), f](const Request& request) -> boost::asio::awaitable<Response> {
        // decltype does not run the route, it only looks at the type. A plain Response is returned
        // at once; anything else is taken as awaitable.
        if constexpr (std::is_same_v<decltype(call_route(f, *state, request)), Response>) {
            co_return call_route(f, *state, request);
        } else {
            co_return co_await call_route(f, *state, request);
        }
    };
}

// The same for a plain route whose work blocks: it runs on the executor for blocking work.
template <class F>
Handler blocking_with_state(StatePtr state, boost::asio::any_io_executor blocking, F f) {
    return [state = std::move(state), blocking, f](const Request& request) -> boost::asio::awaitable<Response> {
        // The work borrows the request and the captures by reference, so this coroutine has to
        // stay suspended until the work is done. An awaitable route does not fit here: its result
        // is no Response and would not compile.
        co_return co_await run_blocking(blocking, [&]() -> Response { return call_route(f, *state, request); });
    };
}

}  // namespace

std::shared_ptr<const Router> make_control_api(StatePtr state, boost::asio::any_io_executor blocking,
                                               AccessPolicy policy) {
    using http::verb;
    auto router = std::make_shared<Router>(std::move(policy));
    // state is copied into each wrapper; moving it into one would leave the later handlers with a
    // null pointer. A path with both GET and POST takes two entries.
    router->add("/pos", verb::post, with_state(state, handle_position))
        .add("/talking", verb::post, with_state(state, handle_talking))
        .add("/audio/settings", verb::get, with_state(state, get_settings))
        .add("/audio/settings", verb::post, with_state(state, post_settings))
        .add("/audio/save", verb::post, blocking_with_state(state, blocking, post_save))
        .add("/audio/diag", verb::get, with_state(state, get_audio_diag))
        .add("/audio/devices", verb::get, with_state(state, get_devices))
        .add("/audio/device", verb::post, blocking_with_state(state, blocking, post_device))
        .add("/audio/mic_level", verb::get, with_state(state, get_mic_level))
        .add("/audio/voice-range", verb::get, with_state(state, get_voice_range))
        .add("/audio/voice-range", verb::post, with_state(state, post_voice_range))
        .add("/audio/source-range", verb::get, with_state(state, get_source_ranges))
        .add("/audio/source-range", verb::post, with_state(state, post_source_range))
        .add("/audio/identity", verb::get, with_state(state, get_identity))
        .add("/health", verb::get, with_state(state, get_health))
        .add("/audio/speakers", verb::get, with_state(state, get_audio_speakers))
        .add("/audio/player", verb::get, with_state(state, get_players))
        .add("/audio/player", verb::post, with_state(state, post_player))
        .add("/audio/occlusion", verb::post, with_state(state, post_occlusion))
        .add("/audio/party", verb::get, with_state(state, get_party))
        .add("/audio/party", verb::post, with_state(state, post_party))
        .add("/audio/processing", verb::get, with_state(state, get_processing))
        .add("/audio/processing", verb::post, with_state(state, post_processing))
        .add("/audio/spatial", verb::get, with_state(state, get_spatial))
        .add("/audio/spatial", verb::post, blocking_with_state(state, blocking, post_spatial))
        .add("/players", verb::post, with_state(state, post_game_players))
        .add("/audio/position-source", verb::get, with_state(state, get_position_source))
        .add("/audio/position-source", verb::post, with_state(state, post_position_source))
        .add("/", verb::get, [](const Request&) -> boost::asio::awaitable<Response> { co_return status_page_response(); });
    return router;
}

}  // namespace orvin::bridge
