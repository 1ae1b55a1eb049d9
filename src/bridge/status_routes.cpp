/*
 * Collects the bridge's state into two JSON answers. get_health is a coroutine, since the feeds'
 * instants sit behind mutexes it has to await, and it turns them into ages. get_audio_diag runs
 * without suspending: it first reads counters, devices and link state, then holds four status
 * locks together while it copies the flags, the mixer's totals and the settings, and builds the
 * text after releasing them. A missing packet age or capture period is written as null, while the
 * figures of an absent UDP link or mixer are written as 0.
 */
#include "bridge/status_routes.hpp"

#include "bridge/audio_routes.hpp"
#include "common/json_text.hpp"

namespace orvin::bridge {
namespace {

// Empty while the cell holds no instant. The cell is taken by reference across a suspension, so it
// must outlive the await.
boost::asio::awaitable<std::optional<std::uint64_t>> age_ms(AsyncMutex<state::OptionalInstant>& cell) {
    state::OptionalInstant instant;
    {
        // The guard ends with this block, so the lock is free again before the age is worked out.
        auto guard = co_await cell.lock();
        instant = *guard;
    }
    if (!instant) co_return std::nullopt;
    co_return clock::whole_ms_since(*instant);
}

std::optional<std::uint64_t> age_of_stamp(std::uint64_t now_ms, std::uint64_t stamp_ms) {
    // A stamp of 0 means nothing was sent or received yet; its age would otherwise be the whole
    // time since the epoch.
    if (stamp_ms == 0) return std::nullopt;
    // get_audio_diag reads the clock before the stamps, so a packet in between can leave a stamp
    // newer than `now`, where a plain unsigned difference would wrap to a huge age.
    return clock::saturating_age_ms(now_ms, stamp_ms);
}

// The zeros are what the diagnostics show while there is no UDP link.
struct UdpFigures {
    std::uint32_t sent = 0, recv = 0, good = 0, late = 0, lost = 0, flips = 0;
    float ping_ms = 0.0f;
};

UdpFigures copy_udp_figures(const state::UdpLinkStats& s) {
    // The values fill the struct by position, so their order must follow the fields' declaration.
    // Each counter is loaded on its own, so the set need not belong to one instant.
    return UdpFigures{s.udp_packets_sent.load(), s.udp_packets_recv.load(), s.udp_good.load(), s.udp_late.load(),
                      s.udp_lost.load(),         s.udp_transport_flips.load(),
                      static_cast<float>(s.udp_ping_ms.load())};
}

std::optional<std::uint64_t> capture_period(const state::BridgeStats& stats) {
    const std::uint32_t period = stats.capture_period_ms.load();
    if (period == 0) return std::nullopt;
    return period;
}

}  // namespace

boost::asio::awaitable<Response> get_health(const state::BridgeState& state) {
    const auto pos_age = co_await age_ms(*state.last_pos_at);
    const auto talking_age = co_await age_ms(*state.last_talking_at);
    // Rounded down to whole seconds: 1999 ms gives 1.
    const std::uint64_t uptime_secs = clock::whole_ms_since(state.started) / 1000;
    co_return json_response(json::ObjectText()
                                .add("bridge", std::string_view("ok"))
                                .add_raw("last_pos_age_ms", json::optional_u64(pos_age))
                                .add_raw("last_talking_age_ms", json::optional_u64(talking_age))
                                .add("uptime_secs", uptime_secs)
                                .compact());
}

Response get_audio_diag(const state::BridgeState& state) {
    // One wall-clock reading serves both packet ages and the UDP check; the monotonic clock is
    // read separately for the game's positions.
    const std::uint64_t now = clock::wall_ms_since_epoch();
    state::BridgeStats& stats = *state.stats;
    const std::uint64_t sent = stats.voice_packets_sent.load();
    const std::uint64_t recv = stats.voice_packets_recv.load();
    const std::uint64_t last_sent = stats.last_sent_ms.load();
    const std::uint64_t last_recv = stats.last_recv_ms.load();
    const auto input_device = current_input_device(state);
    const auto output_device = current_output_device(state);

    const state::CaptureFigures& chain = *state.capture_figures;
    // Levels are stored as thousandths: 250 is reported as 0.25.
    const float mic_level = static_cast<float>(state.mic_level->load()) / 1000.0f;
    const float processed_level = static_cast<float>(chain.processed_level.load()) / 1000.0f;

    // Taken once, so the transport name and the UDP figures below speak of the same link, or both
    // of none.
    const auto udp_link = stats.udp_link.get();
    const bool udp = udp_link && state::udp_active(*udp_link, now);
    const auto mixer = stats.mixer.get();
    const state::VoiceChannelStatus channel = state.voice_channel->get();
    // Faults the mixer counted plus refused announcements; the latter count even while there is no
    // mixer.
    const std::uint64_t peer_faults =
        (mixer ? mixer->total_peer_faults() : 0) + state.refused_announcements->get().total;
    const bool game_places = state::game_in_use(state.game_positions->get(), clock::Monotonic::now());

    // The status flags are held together, in this order, while the mixer and settings are read.
    auto capture_lock = stats.capture_ok.lock_for_nesting();
    // Any code that nests these locks must take them in the same order, or two threads could wait
    // on each other for good.
    auto playback_lock = stats.playback_ok.lock_for_nesting();
    auto error_lock = state.playback_error->lock_for_nesting();
    auto connected_lock = stats.mumble_connected.lock_for_nesting();
    const bool capture_ok = stats.capture_ok.value_while_locked();
    const bool playback_ok = stats.playback_ok.value_while_locked();
    const std::optional<std::string> playback_error = state.playback_error->value_while_locked();
    const bool connected = stats.mumble_connected.value_while_locked();
    const UdpFigures figures = udp_link ? copy_udp_figures(*udp_link) : UdpFigures{};
    const std::uint32_t underruns = mixer ? mixer->total_underruns() : 0;
    const std::uint32_t priming = mixer ? mixer->priming_speakers() : 0;
    const std::uint32_t rebuilt = mixer ? mixer->total_rebuilt_frames() : 0;
    const std::uint32_t concealed = mixer ? mixer->total_concealed_frames() : 0;
    const state::AudioSettings settings = state.settings->get();
    // Released in the reverse order, before the text is built, so writers do not wait for the
    // formatting. What the builder still reads itself, such as the rate-limit counters and the
    // binaural error, lies outside the locked moment.
    connected_lock.unlock();
    error_lock.unlock();
    playback_lock.unlock();
    capture_lock.unlock();

    return json_response(json::ObjectText()
                             .add("capture_ok", capture_ok)
                             .add("playback_ok", playback_ok)
                             .add("playback_error", playback_error)
                             .add("mumble_connected", connected)
                             .add("voice_packets_sent", sent)
                             .add("voice_packets_recv", recv)
                             .add_raw("last_sent_age_ms", json::optional_u64(age_of_stamp(now, last_sent)))
                             .add_raw("last_recv_age_ms", json::optional_u64(age_of_stamp(now, last_recv)))
                             .add("current_input_device", input_device)
                             .add("current_output_device", output_device)
                             .add("voice_transport", std::string_view(udp ? "udp" : "tcp-tunnel"))
                             .add("udp_packets_sent", figures.sent)
                             .add("udp_packets_recv", figures.recv)
                             .add("udp_good", figures.good)
                             .add("udp_late", figures.late)
                             .add("udp_lost", figures.lost)
                             .add("udp_ping_ms", figures.ping_ms)
                             .add("udp_transport_flips", figures.flips)
                             .add("audio_underruns", underruns)
                             .add("audio_priming", priming)
                             .add("mumble_channel", channel.channel)
                             .add("spatial_channels", channel.spatial)
                             .add("spatial_channels_refused", channel.spatial_refusal)
                             .add("rate_limited_sent", stats.rate_limited_sent.load())
                             .add("audio_frames_rebuilt", rebuilt)
                             .add("audio_frames_concealed", concealed)
                             .add_raw("settings", state::settings_json(settings))
                             .add("mic_level", mic_level)
                             .add("processed_level", processed_level)
                             .add("voice_probability", chain.voice_probability.load())
                             .add("echo_erl_db", chain.echo_erl_db.load())
                             .add("echo_erle_db", chain.echo_erle_db.load())
                             // Without a user name no session is ever tried: the page says so.
                             .add("mumble_configured", !state.mumble_username.empty())
                             .add("rate_limited_waited", stats.rate_limited_waited.load())
                             .add("rate_limited_longest_wait_ms", stats.rate_limited_longest_wait_ms.load())
                             .add("binaural_error", state.spatial->error.get())
                             .add("peer_faults", peer_faults)
                             .add("position_source_in_use",
                                  state::position_source_name(game_places ? state::PositionSource::game
                                                                          : state::PositionSource::speaker))
                             .add_raw("capture_period_ms", json::optional_u64(capture_period(stats)))
                             .compact());
}

}  // namespace orvin::bridge
