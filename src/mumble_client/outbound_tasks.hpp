#pragma once
// The tasks that send on a connection: the control writer, the keep-alive and the voice sender.
#include "state/bridge_state.hpp"
#include "mumble_client/session_types.hpp"
#include "mumble_client/tls_connection.hpp"
#include "mumble_client/voice_targets.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace orvin::mumble_client {

inline constexpr std::chrono::seconds keepalive_interval{5};
inline constexpr std::chrono::milliseconds spurt_silence{120};
inline constexpr std::uint64_t samples_per_frame = 480;

// The only writer of the TLS stream. However it ends (a failed write, or aborted with its
// connection) it closes the control queue, so every sender into it ends too. It counts the
// messages murmurd's rate limit counts in `rate_limited_sent`.
boost::asio::awaitable<void> run_control_writer(std::shared_ptr<TlsStream> stream, std::shared_ptr<ControlQueue> queue,
                                                std::shared_ptr<state::BridgeStats> stats);

boost::asio::awaitable<void> run_keepalive(std::shared_ptr<ControlQueue> queue, std::shared_ptr<state::BridgeStats> stats,
                                           std::shared_ptr<UdpHandleSlot> udp);

// Hands out sequence numbers: a frame after n lost ones skips n numbers.
class VoiceSequence {
public:
    std::uint64_t next_after_lost(std::uint64_t lost_frames) { return counter_.fetch_add(lost_frames + 1) + lost_frames; }
    std::uint64_t next() { return counter_.fetch_add(1); }

private:
    std::atomic<std::uint64_t> counter_{0};
};

// The transport of the current talk spurt: decided at its first frame, kept to its end.
class SpurtRoute {
public:
    enum class Route { unknown, udp, tunnel };

    // The route for a frame; `udp_now` is asked only at the first frame of a spurt.
    template <class UdpNow>
    Route for_frame(UdpNow&& udp_now) {
        if (route_ == Route::unknown) route_ = udp_now() ? Route::udp : Route::tunnel;
        return route_;
    }
    // Whether a spurt is under way: a frame was routed since the last end.
    bool open() const { return route_ != Route::unknown; }
    // After 120 ms without a frame: whether a spurt was open (and needs its terminator).
    bool end_spurt() { return std::exchange(route_, Route::unknown) != Route::unknown; }

private:
    Route route_ = Route::unknown;
};

struct VoiceSenderCells {
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position;
    std::shared_ptr<state::BridgeStats> stats;
    std::shared_ptr<std::atomic<std::uint64_t>> lost_samples;
    // Which voice target each packet names; the speaker's own channel without one.
    std::shared_ptr<const OutgoingVoiceTarget> target = std::make_shared<OutgoingVoiceTarget>();
    // The party talk key: while it is held (and its release tail) the voice goes to the party.
    std::shared_ptr<const Guarded<state::AudioSettings>> settings = std::make_shared<Guarded<state::AudioSettings>>();
};

// Runs until the frame channel or the control queue is closed, or it is aborted; it closes the
// frame channel as it ends, so the encoder that feeds it ends too.
boost::asio::awaitable<void> run_voice_sender(std::shared_ptr<EncodedFrameChannel> frames,
                                              std::shared_ptr<VoiceSequence> sequence,
                                              std::shared_ptr<UdpHandleSlot> udp, std::shared_ptr<ControlQueue> queue,
                                              VoiceSenderCells cells);

// Voice senders running in the process: one per connection with an open microphone.
std::size_t running_voice_senders();

}  // namespace orvin::mumble_client
