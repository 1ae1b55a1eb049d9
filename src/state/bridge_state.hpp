#pragma once
// The one shared record of the bridge. The record itself never changes after start-up; each
// mutable value is a separately shared cell with its own guard, so a handler, a task or an
// audio callback can hold just the cells it needs.
#include "common/async_mutex.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "state/audio_controls.hpp"
#include "state/audio_settings.hpp"
#include "state/game_positions.hpp"
#include "state/listener_choices.hpp"
#include "state/processing_settings.hpp"
#include "state/spatial_choice.hpp"
#include "state/udp_link_stats.hpp"
#include "state/voice_range.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The shared-memory blocks are cells of the record too, but only start-up and the routes that
// feed them need their definitions: the record names them without depending on them.
namespace orvin::local {
class MumbleLinkWriter;
class TalkingOverlay;
}  // namespace orvin::local

namespace orvin::state {

inline constexpr const char* unknown_cell = "unknown";

struct ListenerPosition {
    bool valid = false;
    float x = 0, y = 0, z = 0, yaw = 0;
};

// Who writes and who reads each cell: "routes" are the control API's handlers, "session" the
// Mumble connection's tasks, "capture" and "playback" the sound callbacks, all on the runtime's
// thread except the two callbacks.
struct BridgeStats {
    // Writes: session (per connection). Reads: /audio/diag.
    Guarded<std::shared_ptr<UdpLinkStats>> udp_link;
    // Writes: session (the playback stream's mixer). Reads: /audio/diag, /audio/speakers.
    Guarded<std::shared_ptr<MixerStatus>> mixer;
    // Writes: session's voice sender and receive loop. Reads: /audio/diag.
    std::atomic<std::uint64_t> voice_packets_sent{0};
    std::atomic<std::uint64_t> voice_packets_recv{0};
    std::atomic<std::uint64_t> last_sent_ms{0};
    std::atomic<std::uint64_t> last_recv_ms{0};
    // Messages sent that murmurd's per-user rate limit counts (text messages, our own UserState,
    // new channels). Writes: session's control writer. Reads: /audio/diag.
    std::atomic<std::uint64_t> rate_limited_sent{0};
    // Of those, the ones that waited for the bridge's message budget, and the longest wait (ms).
    std::atomic<std::uint64_t> rate_limited_waited{0};
    std::atomic<std::uint64_t> rate_limited_longest_wait_ms{0};
    // The packet loss, in percent, the encoder's redundancy is set for; 0 until a connection has
    // set it. Writes: session. Reads: the encoder.
    std::atomic<std::uint32_t> expected_loss_percent{0};
    // Writes: session and the device streams (a lost or returning device). Reads: /audio/diag,
    // the device routes.
    Guarded<bool> capture_ok{false};
    Guarded<bool> playback_ok{false};
    // The period the microphone stream runs at while it passes audio; 0 before capture starts.
    // Writes: the device streams (the period choice). Reads: /audio/diag.
    std::atomic<std::uint32_t> capture_period_ms{0};
    // Writes: session. Reads: /audio/diag, /audio/speakers.
    Guarded<bool> mumble_connected{false};
};

// The voice channel of the Mumble session, as the diagnostics and the status page show it.
struct VoiceChannelStatus {
    std::optional<std::string> channel{};          // its path on the server; none while not connected
    bool spatial = false;                          // it is the channel of the player's grid square
    std::optional<std::string> spatial_refusal{};  // why spatial channels are off, since the server refused them

    bool operator==(const VoiceChannelStatus&) const = default;
};

using OptionalInstant = std::optional<clock::Monotonic::time_point>;

template <class T>
using Cell = std::shared_ptr<T>;

// Announcements of other players (SDR:/CELL: texts) that do not parse: a broken or hostile
// client's faults, beside the voice its decoder cannot read.
struct RefusedAnnouncements {
    std::map<std::uint32_t, std::uint64_t> by_session;  // a sender's count leaves with the sender
    std::uint64_t total = 0;
};

struct BridgeState {
    // Writes: /pos and the position watchdog (the asynchronous locks are taken on the runtime's
    // thread only).
    Cell<AsyncMutex<local::MumbleLinkWriter>> link_writer;
    // Writes: /pos. Reads: the position watchdog, /audio/diag.
    Cell<AsyncMutex<OptionalInstant>> last_pos_at;
    // Writes: /talking.
    Cell<local::TalkingOverlay> talking_overlay;
    // Writes: /talking. Reads: /audio/diag.
    Cell<AsyncMutex<OptionalInstant>> last_talking_at;
    // Writes: start-up (voice.json), /audio/settings, /audio/party (party talk). Reads: capture
    // and playback (a copy per block), the encoder, the voice sender, /audio/diag.
    Cell<Guarded<AudioSettings>> settings;
    Cell<BridgeStats> stats;
    // Writes: capture. Reads: /audio/diag, /audio/mic_level.
    Cell<std::atomic<std::uint32_t>> mic_level;
    // The microphone's processing chain: its switches (writes: start-up, /audio/processing;
    // reads: the encoder between frames) and what it measured (writes: the encoder; reads:
    // /audio/processing, /audio/diag).
    Cell<Guarded<ProcessingSettings>> processing;
    Cell<CaptureFigures> capture_figures;
    // Writes: the audio engine when a stream opens. Reads: the device and settings routes.
    Cell<Guarded<std::shared_ptr<CaptureControl>>> capture_control;
    Cell<Guarded<std::shared_ptr<PlaybackControl>>> playback_control;
    // Writes: the audio engine and the device streams. Reads: /audio/diag.
    Cell<Guarded<std::optional<std::string>>> playback_error;
    // Writes: /pos. Reads: playback (a copy per pass), the session (plugin context, squares),
    // /audio/speakers.
    Cell<Guarded<ListenerPosition>> listener_position;
    // Writes: start-up, /audio/voice-range. Reads: the session's announcers and voice targets.
    Cell<Guarded<float>> voice_range;
    // Writes: the session's receive loop. Reads: received voice (a speaker's name), the player
    // routes, /audio/speakers.
    Cell<Guarded<std::map<std::uint32_t, std::string>>> roster;
    // Writes: the receive loop (announcements). Reads: received voice, /audio/speakers.
    Cell<Guarded<std::map<std::string, float>>> source_ranges;
    // Writes: /pos. Reads: playback (a copy per pass), the session, /audio/speakers.
    Cell<Guarded<std::string>> own_cell;
    // Writes: the receive loop (announcements). Reads: received voice, /audio/speakers.
    Cell<Guarded<std::map<std::string, std::string>>> cell_table;
    // Writes: the receive loop. Reads: /audio/speakers, /audio/diag (their peer_faults).
    Cell<Guarded<RefusedAnnouncements>> refused_announcements = std::make_shared<Guarded<RefusedAnnouncements>>();
    // Writes: /audio/player, /audio/occlusion, /audio/party, start-up (voice.json). Reads:
    // playback (inside the speaker table's lock), the session (party whispers), /audio/speakers.
    Cell<Guarded<ListenerChoices>> listener_choices;
    // The spatial renderer the listener chose and why binaural cannot be heard (see
    // spatial_choice.hpp for who writes what).
    Cell<SpatialChoice> spatial;
    // Writes: start-up (the audio engine's set). Reads: start-up and /audio/spatial, to load it.
    Cell<SpatialSetLoader> spatial_set;
    // Writes: the session (channel moves). Reads: /audio/diag.
    Cell<Guarded<VoiceChannelStatus>> voice_channel;
    // Writes: /players (the game's report, a pointer swap), /audio/position-source and start-up
    // (voice.json). Reads: playback (inside the speaker table's lock, each speaker's place looked
    // up in the report in place), received voice (claims against the report), /audio/speakers,
    // /audio/diag.
    Cell<Guarded<GamePositions>> game_positions = std::make_shared<Guarded<GamePositions>>();
    std::string mumble_username;
    clock::Monotonic::time_point started;
    // The sound devices for the device listing; none when the program has no audio layer.
    std::shared_ptr<const DeviceLister> device_lister;
};

}  // namespace orvin::state
