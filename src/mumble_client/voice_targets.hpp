#pragma once
// Who the bridge's voice goes to. Each voice packet names a target: 0 talks to the speaker's own
// channel; 1 to 30 are targets registered with the server beforehand (channels, users), and the
// server forwards such a packet to those users only. The same numbers come back marked by the
// server on the voice we receive, saying how it was sent to us.
#include "common/clock.hpp"
#include "transport/control_frame.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvin::mumble_client {

inline constexpr std::uint32_t own_channel_target = 0;
// The channels of the grid squares within our voice range, in our cell.
inline constexpr std::uint32_t positional_target = 1;
// The sessions of the party's members, wherever they are.
inline constexpr std::uint32_t party_target = 2;

struct VoiceTarget {
    std::uint32_t id = own_channel_target;
    std::vector<std::uint32_t> channels{};
    std::vector<std::uint32_t> sessions{};

    bool operator==(const VoiceTarget&) const = default;
};

// The targets registered on one connection: a registration goes to the server only when it
// changes what the server has.
class VoiceTargetRegistry {
public:
    std::optional<transport::ControlMessage> update(const VoiceTarget& target);
    // The registration did not reach the server: the next update sends it again.
    void forget(std::uint32_t id) { sent_.erase(id); }

private:
    std::map<std::uint32_t, VoiceTarget> sent_;
};

// The target the voice sender names in every packet, set by whoever registers targets; it may
// change in the middle of a talk spurt.
class OutgoingVoiceTarget {
public:
    void use(std::uint32_t id) { id_.store(id, std::memory_order_relaxed); }
    std::uint32_t current() const { return id_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> id_{own_channel_target};
};

// Whether the microphone talks to the party now: while the party talk key is held, and for the
// release tail after it, which the capture still sends.
class PartyVoice {
public:
    bool active(bool key_held, clock::Monotonic::time_point now);

private:
    bool held_ = false;
    std::optional<clock::Monotonic::time_point> released_at_;
};

// How a received packet was sent to us, as the server marks it: talk in our channel (0) and voice
// sent to a target of channels, ours among them (1), are positional voice; a whisper names us
// among its users (2); 31 is the server's echo of our own voice.
enum class ReceivedVoice { positional, whisper, echo };
ReceivedVoice received_voice_kind(std::uint8_t target);

}  // namespace orvin::mumble_client
