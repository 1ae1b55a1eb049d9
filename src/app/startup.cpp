/*
 * Brings the bridge up, keeps it serving and winds it down, with one runtime thread for the
 * coroutines and a second thread for blocking work. run_bridge starts one main coroutine, which
 * builds the shared state, attaches the audio engine to it and only then starts the watchdog, the
 * control API and, if a username is set, the Mumble session. Those parts meet in the cells of that
 * state, not by calling each other. When serving ends, the background tasks get a grace period,
 * the sound streams are released and the exit status travels back to run_bridge.
 */
#include "app/startup.hpp"

#include "bridge/control_api.hpp"
#include "bridge/http_server.hpp"
#include "bridge/watchdog.hpp"
#include "common/log.hpp"
#include "common/task_group.hpp"
#include "local/link_context.hpp"
#include "local/mumble_link_writer.hpp"
#include "local/client_certificate.hpp"
#include "local/talking_overlay.hpp"
#include "local/voice_prefs.hpp"
#include "mumble_client/session.hpp"
#include "devices/audio_engine.hpp"
#include "orvin/build_config.hpp"
#include "platform/process.hpp"
#include "platform/shared_memory.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <iostream>

namespace orvin::app {
namespace asio = boost::asio;
namespace {

constexpr const char* link_description = "Tessaland Realm proximity voice bridge";

log::Logger logger() { return log::get(log::Target::bridge); }

void announce(const Cli& cli) {
    if (cli.log_file) {
        logger().warn("--log-file provisto ({}): MVP usa solo stdout; el launcher redirige el stream.", *cli.log_file);
    }
    logger().info("==== {} v{} starting on 127.0.0.1:{} ====", build::program_name, build::version, cli.port);
    log::Logger::boot().info(
        "Features: Ping TCP-only stats, playback fallback, hot-swap input/output, CORS, telemetry");
}

// Stops the server at the first shutdown signal.
asio::awaitable<void> stop_on_shutdown_signal(bridge::HttpServer& server) {
    asio::signal_set signals(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    for (const int number : platform::shutdown_signals) {
        // Once one add has failed the rest are skipped, since another call would overwrite ec and
        // hide the failure from the test below.
        if (!ec) signals.add(number, ec);
    }
    // Without a handler the wait ends at once and the server shuts down.
    if (!ec) {
        // as_tuple delivers a cancelled wait as an error value instead of an exception, which lets
        // the abort be told apart from a real signal.
        auto [waited, number] = co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (waited == asio::error::operation_aborted) co_return;  // serving ended another way
    }
    logger().info("shutdown signal received");
    server.stop();
}

// Without a reachable sound system the bridge still runs; every stream then fails with the reason.
std::shared_ptr<voice::AudioEngine> make_audio_engine(const asio::any_io_executor& executor,
                                                     const asio::any_io_executor& blocking, const state::BridgeState& state) {
    auto context = voice::AudioContext::create(std::string(build::program_name));
    if (!context) log::get(log::Target::voice).warn("{}", context.error().message());
    return std::make_shared<voice::AudioEngine>(executor, blocking, std::move(context), state);
}

// Called only when a username is set, so a run without voice does not load or create a client
// identity here.
mumble_client::SessionConfig session_config(const Cli& cli, asio::any_io_executor blocking) {
    // The pin was checked to be 64 hex digits when the program was configured.
    const auto pin = mumble_client::parse_sha256_hex(build::server_cert_sha256);
    return {cli.mumble_host, cli.mumble_port, cli.mumble_username, pin ? *pin : mumble_client::Sha256Digest{},
            std::move(blocking), local::load_or_create_client_identity(), cli.mumble_channel};
}

// Limits beyond what the clock can count mean "never stale" in practice.
std::chrono::milliseconds watchdog_limit(std::uint64_t ms) {
    constexpr auto longest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    // The limit is applied before the cast to a signed type. With a 64-bit count,
    // 18446744073709551615 would otherwise turn into -1 ms, a limit that has always passed
    // already; 5000 goes through unchanged.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, longest)));
}

// Stops the sound streams when serving ends, whichever way it ends.
struct StreamsReleaser {
    const state::BridgeState& state;
    ~StreamsReleaser() { release_audio_streams(state); }
};

// Serves the control API until a shutdown signal has stopped it; the exit status.
asio::awaitable<int> serve_until_signal(bridge::HttpServer& server, std::uint16_t port) {
    using namespace asio::experimental::awaitable_operators;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // A port already in use, for example, ends here with status 1. The watchdog and session tasks
    // are running by then, and start_and_serve still ends them after this return.
    if (auto bound = server.bind(endpoint); !bound) {
        std::cerr << "Error: " << bound.error().message() << std::endl;
        co_return 1;
    }
    logger().info("listening on http://127.0.0.1:{}", port);
    // Waits for both halves: the signal half calls server.stop(), which lets serve() finish. If
    // serve() throws instead, the signal wait is cancelled and the exception travels up to
    // run_bridge, which turns it into status 1.
    co_await (server.serve() && stop_on_shutdown_signal(server));
    co_return 0;
}

// Start-up from the state onwards; the exit status.
asio::awaitable<int> start_and_serve(const Cli& cli, asio::any_io_executor blocking) {
    const auto executor = co_await asio::this_coro::executor;
    auto built = build_bridge_state(executor, platform_block_names(), cli.mumble_username);
    if (!built) {
        std::cerr << "Error: " << built.error().message() << std::endl;
        co_return 1;
    }
    auto audio = make_audio_engine(executor, blocking, **built);
    (*built)->device_lister = audio;
    (*built)->spatial_set = audio->spatial_set();
    // A saved binaural choice reads its set before the bridge serves (or says why it cannot).
    state::choose_spatial(*(*built)->spatial, (*built)->spatial_set.get(), (*built)->spatial->mode.load());
    // Shared as const from here on: the pointers in the state stay fixed, while the cells they
    // point to still change through their own locks and atomics.
    std::shared_ptr<const state::BridgeState> state = *built;
    // Holds a plain reference, so it must come after the state it uses. Being declared before the
    // task group and the server, it is destroyed after them and releases the streams once both are
    // gone, also when an exception ends this coroutine.
    const StreamsReleaser streams_released_at_the_end{*state};

    TaskGroup tasks(executor);
    tasks.spawn(bridge::run_position_watchdog(state->link_writer, state->last_pos_at, watchdog_limit(cli.watchdog_ms)));
    bridge::HttpServer server(executor, bridge::make_control_api(state, blocking, bridge::AccessPolicy(cli.allow_origins)));

    if (cli.mumble_username.empty()) {
        // Start-up's line, speaking for the session it does not start.
        logger().tagged_as(log::Target::mumble_client)
            .info("no --mumble-username set, skipping voice connect (audio off)");
    } else {
        tasks.spawn(mumble_client::run_reconnect_loop(session_config(cli, blocking), mumble_client::session_cells(*state),
                                                      audio));
    }

    // The status is settled before the tasks are ended, so a task that outlasts the grace period
    // costs a warning but does not change the exit status.
    const int status = co_await serve_until_signal(server, cli.port);
    if (!co_await tasks.end_all(tasks_end_grace)) {
        logger().warn("{} task(s) still running {} s after serving ended; they are dropped", tasks.running(),
                      tasks_end_grace.count());
    }
    co_return status;
}

}  // namespace

LocalBlockNames platform_block_names() {
    return {platform::mumble_link_mapping_name(), platform::talking_overlay_mapping_name()};
}

// Drops the state's own references to the two stream controls; a control that something else still
// owns lives on until that owner lets go. Both cells must exist, as neither is checked for null.
void release_audio_streams(const state::BridgeState& state) {
    state.capture_control->set(nullptr);
    state.playback_control->set(nullptr);
}

// Starts from the defaults of AudioSettings and lays the saved values over them;
// initial_processing does the same for its type.
state::AudioSettings initial_settings(const local::VoicePrefs& saved) {
    state::AudioSettings settings;
    state::apply_patch(settings, local::audio_patch(saved));
    return settings;
}

state::ProcessingSettings initial_processing(const local::VoicePrefs& saved) {
    state::ProcessingSettings processing;
    state::apply_patch(processing, local::processing_patch(saved));
    return processing;
}

state::ListenerChoices initial_choices(const local::VoicePrefs& saved) {
    state::ListenerChoices choices;
    for (const auto& [name, setting] : saved.players) state::set_player(choices, name, setting);
    return choices;
}

// Gives each part of the state its own shared cell, so a task can hold just the ones it needs.
// device_lister and spatial_set stay unset, because they come from the audio engine, which is
// itself built from this state.
Result<std::shared_ptr<state::BridgeState>> build_bridge_state(const asio::any_io_executor& executor,
                                                        const LocalBlockNames& names, std::string mumble_username) {
    auto state = std::make_shared<state::BridgeState>();
    state->link_writer = std::make_shared<AsyncMutex<local::MumbleLinkWriter>>(
        executor, local::MumbleLinkWriter(names.mumble_link, local::link_game_name, link_description));
    state->last_pos_at = std::make_shared<AsyncMutex<state::OptionalInstant>>(executor, std::nullopt);
    auto overlay = local::TalkingOverlay::create(names.talking_overlay);
    // The one step here that returns an error. The half-built state is local, so it is released on
    // the way out.
    if (!overlay) return Error("talking shm init: " + overlay.error().message());
    state->talking_overlay = std::move(*overlay);
    state->last_talking_at = std::make_shared<AsyncMutex<state::OptionalInstant>>(executor, std::nullopt);
    // Read once, so the settings, processing, player choices, spatial mode and position source all
    // come from the same snapshot.
    const local::VoicePrefs saved = local::load_prefs();
    state->settings = std::make_shared<Guarded<state::AudioSettings>>(initial_settings(saved));
    state->stats = std::make_shared<state::BridgeStats>();
    state->mic_level = std::make_shared<std::atomic<std::uint32_t>>(0);
    state->processing = std::make_shared<Guarded<state::ProcessingSettings>>(initial_processing(saved));
    state->capture_figures = std::make_shared<state::CaptureFigures>();
    // The cell exists from the start but holds no control until a stream provides one, so
    // release_audio_streams also works when no stream was ever opened.
    state->capture_control = std::make_shared<Guarded<std::shared_ptr<state::CaptureControl>>>();
    state->playback_control = std::make_shared<Guarded<std::shared_ptr<state::PlaybackControl>>>();
    state->playback_error = std::make_shared<Guarded<std::optional<std::string>>>();
    state->listener_position = std::make_shared<Guarded<state::ListenerPosition>>();
    state->voice_range = std::make_shared<Guarded<float>>(state::default_voice_range);
    state->roster = std::make_shared<Guarded<std::map<std::uint32_t, std::string>>>();
    state->source_ranges = std::make_shared<Guarded<std::map<std::string, float>>>();
    state->own_cell = std::make_shared<Guarded<std::string>>(state::unknown_cell);
    state->cell_table = std::make_shared<Guarded<std::map<std::string, std::string>>>();
    state->listener_choices = std::make_shared<Guarded<state::ListenerChoices>>(initial_choices(saved));
    state->spatial = std::make_shared<state::SpatialChoice>();
    // Only records the choice, with stereo when none was saved; start_and_serve passes it to
    // choose_spatial once the engine has supplied the set.
    state->spatial->mode.store(saved.spatial.value_or(state::SpatialMode::stereo));
    state->voice_channel = std::make_shared<Guarded<state::VoiceChannelStatus>>();
    state->game_positions = std::make_shared<Guarded<state::GamePositions>>(
        state::GamePositions{.source = saved.position_source.value_or(state::PositionSource::speaker), .report = nullptr});
    state->mumble_username = std::move(mumble_username);
    state->started = clock::Monotonic::now();
    return state;
}

// The coroutines keep cli by reference, so the caller's object must live until this returns.
int run_bridge(const Cli& cli) {
    log::init_from_environment();
    announce(cli);

    // One thread for blocking work (device opens, the preferences file), apart from the runtime.
    asio::thread_pool blocking(1);
    // One runtime thread: the work is a few hundred small events a second, and each further
    // thread would add a wake-up whenever an event hops to it.
    asio::io_context io(1);
    // Counts as failure until the completion handler says otherwise. The handler runs inside
    // io.run() on this same thread, so a plain int needs no lock.
    int status = 1;
    asio::co_spawn(io, start_and_serve(cli, blocking.get_executor()), [&io, &status](std::exception_ptr failure, int result) {
        status = failure ? 1 : result;
        // Tasks left over from the grace period could keep io.run() from returning, so the loop is
        // stopped explicitly.
        io.stop();
    });
    io.run();
    // A stopped context would make run_for return at once; restart lets the remaining handlers run
    // for a limited time. run_for ends early and marks the context stopped when no work is left,
    // so stopped() being false below means the time ran out first.
    io.restart();
    io.run_for(runtime_drain_grace);
    if (!io.stopped()) {
        logger().warn("the runtime still had work {} s after the end; it is dropped", runtime_drain_grace.count());
    }
    return status;
}

}  // namespace orvin::app
