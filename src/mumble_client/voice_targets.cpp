/*
 * Remembers which voice targets were registered, times the end of party talk and sorts received
 * voice by its mark; the three share no state.
 */
#include "mumble_client/voice_targets.hpp"

#include "state/audio_settings.hpp"
#include "transport/control_messages.hpp"

namespace orvin::mumble_client {
namespace {

constexpr std::uint8_t whisper_mark = 2;
constexpr std::uint8_t echo_mark = 31;

}  // namespace

std::optional<transport::ControlMessage> VoiceTargetRegistry::update(const VoiceTarget& target) {
    const auto it = sent_.find(target.id);
    if (it != sent_.end() && it->second == target) return std::nullopt;
    // Recorded before the message is sent, so a caller that fails to send it must call forget.
    sent_[target.id] = target;
    return transport::make_voice_target_message(target.id, target.channels, target.sessions);
}

bool PartyVoice::active(bool key_held, clock::Monotonic::time_point now) {
    if (key_held) {
        held_ = true;
        released_at_.reset();
        return true;
    }
    if (held_) {
        held_ = false;
        released_at_ = now;
    }
    // The tail runs from the first call that finds the key up, not from the release itself. Before
    // any press released_at_ is empty and the answer is false.
    return released_at_ && now - *released_at_ < state::release_tail;
}

ReceivedVoice received_voice_kind(std::uint8_t target) {
    if (target == echo_mark) return ReceivedVoice::echo;
    if (target == whisper_mark) return ReceivedVoice::whisper;
    // 0 and 1; murmurd marks nothing else, and a mark it might add is taken as talk.
    return ReceivedVoice::positional;
}

}  // namespace orvin::mumble_client
