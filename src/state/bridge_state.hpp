#pragma once
// The one shared record of the bridge. The record itself never changes after start-up; each
// mutable value is a separately shared cell with its own guard, so a handler, a task or an
// audio callback can hold just the cells it needs.
#include "common/async_mutex.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "state/audio_controls.hpp"
#include "state/audio_settings.hpp"
#include "state/listener_choices.hpp"
#include "state/processing_settings.hpp"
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

struct BridgeStats {
    Guarded<std::shared_ptr<UdpLinkStats>> udp_link;
    Guarded<std::shared_ptr<MixerStatus>> mixer;
    std::atomic<std::uint64_t> voice_packets_sent{0};
    std::atomic<std::uint64_t> voice_packets_recv{0};
    std::atomic<std::uint64_t> last_sent_ms{0};
    std::atomic<std::uint64_t> last_recv_ms{0};
    // Messages sent that murmurd's per-user rate limit counts (text messages, our own UserState, new channels).
    std::atomic<std::uint64_t> rate_limited_sent{0};
    // Of those, the ones that waited for the bridge's message budget, and the longest wait (ms).
    std::atomic<std::uint64_t> rate_limited_waited{0};
    std::atomic<std::uint64_t> rate_limited_longest_wait_ms{0};
    // The packet loss, in percent, the encoder's redundancy is set for; 0 until a connection has
    // set it.
    std::atomic<std::uint32_t> expected_loss_percent{0};
    Guarded<bool> capture_ok{false};
    Guarded<bool> playback_ok{false};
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

struct BridgeState {
    Cell<AsyncMutex<local::MumbleLinkWriter>> link_writer;
    Cell<AsyncMutex<OptionalInstant>> last_pos_at;
    Cell<local::TalkingOverlay> talking_overlay;
    Cell<AsyncMutex<OptionalInstant>> last_talking_at;
    Cell<Guarded<AudioSettings>> settings;
    Cell<BridgeStats> stats;
    Cell<std::atomic<std::uint32_t>> mic_level;
    // The microphone's processing chain: its switches, and what it measured.
    Cell<Guarded<ProcessingSettings>> processing;
    Cell<CaptureFigures> capture_figures;
    Cell<Guarded<std::shared_ptr<CaptureControl>>> capture_control;
    Cell<Guarded<std::shared_ptr<PlaybackControl>>> playback_control;
    Cell<Guarded<std::optional<std::string>>> playback_error;
    Cell<Guarded<ListenerPosition>> listener_position;
    Cell<Guarded<float>> voice_range;
    Cell<Guarded<std::map<std::uint32_t, std::string>>> roster;
    Cell<Guarded<std::map<std::string, float>>> source_ranges;
    Cell<Guarded<std::string>> own_cell;
    Cell<Guarded<std::map<std::string, std::string>>> cell_table;
    Cell<Guarded<ListenerChoices>> listener_choices;
    Cell<Guarded<VoiceChannelStatus>> voice_channel;
    std::string mumble_username;
    clock::Monotonic::time_point started;
    // The sound devices for the device listing; none when the program has no audio layer.
    std::shared_ptr<const DeviceLister> device_lister;
};

}  // namespace orvin::state
