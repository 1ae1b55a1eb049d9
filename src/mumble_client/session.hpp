#pragma once
// The Mumble session: a reconnect loop that runs one connection after the other, and one
// connection from TCP connect to the end of its receive loop.
#include "state/bridge_state.hpp"
#include "common/error.hpp"
#include "local/client_certificate.hpp"
#include "mumble_client/message_handling.hpp"
#include "mumble_client/pinned_cert_verifier.hpp"
#include "mumble_client/session_audio.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orvin::mumble_client {

inline constexpr std::chrono::seconds reconnect_delay{5};

struct SessionConfig {
    std::string host;
    std::uint16_t port = 64738;
    std::string username;
    Sha256Digest expected_sha256{};
    // Where the blocking steps of a connection run: opening the sound devices, reading the
    // preferences file.
    boost::asio::any_io_executor blocking;
    // The client certificate shown to the server; none connects without one.
    std::optional<local::ClientIdentity> identity{};
    // The channel the grid squares' channels go under (--mumble-channel): names below the root
    // separated by '/', empty for the root.
    std::string parent_channel{};
};

// The cells of the bridge state the session works with.
struct SessionCells {
    std::shared_ptr<state::BridgeStats> stats;
    std::shared_ptr<Guarded<std::shared_ptr<state::CaptureControl>>> capture_control;
    std::shared_ptr<Guarded<std::shared_ptr<state::PlaybackControl>>> playback_control;
    std::shared_ptr<Guarded<std::optional<std::string>>> playback_error;
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position;
    std::shared_ptr<Guarded<float>> voice_range;
    std::shared_ptr<Guarded<std::string>> own_cell;
    std::shared_ptr<Guarded<state::VoiceChannelStatus>> voice_channel;
    // The party talk key, for the voice sender.
    std::shared_ptr<Guarded<state::AudioSettings>> settings;
    SessionTables tables;
};

SessionCells session_cells(const state::BridgeState& state);

// One connection attempt: success when the server closed the connection cleanly.
boost::asio::awaitable<Result<void>> run_session(const SessionConfig& config, const SessionCells& cells,
                                                 SessionAudio& audio);

// Runs connections, 5 s apart, until it is asked to stop (terminal cancellation); never gives up
// otherwise. A stop ends the connection it is in as any other end does.
boost::asio::awaitable<void> run_reconnect_loop(SessionConfig config, SessionCells cells,
                                                std::shared_ptr<SessionAudio> audio);

}  // namespace orvin::mumble_client
