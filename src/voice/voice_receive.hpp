#pragma once
// Received voice: one Opus decoder per speaker, concealment of short sequence gaps, and the
// decoded 48 kHz audio appended to the speaker's buffer in the mixer with what the speaker
// told about itself.
#include "common/error.hpp"
#include "mumble_client/message_handling.hpp"
#include "mumble_client/session_audio.hpp"
#include "transport/voice_packet.hpp"
#include "voice/mixer.hpp"
#include "voice/opus_handles.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvin::voice {

inline constexpr std::uint64_t max_concealed_frames = 5;
inline constexpr std::size_t max_decoded_samples = 2880;  // the longest Opus packet, 60 ms

// What a packet says about its speaker: its own position, and the range and cell that speaker
// announced under its user name.
struct SpeakerMeta {
    std::optional<transport::VoicePosition> position;
    std::optional<float> range;
    std::optional<std::string> cell;
};

// Appends to the speaker's buffer (created on first use), keeps the newest second, and
// replaces only the metadata the packet carries; a range must be finite and above 0 and is
// limited to 10000.
void push_speaker_audio(Mixer& mixer, std::uint32_t session_id, std::span<const std::int16_t> samples,
                        const SpeakerMeta& meta);

// One connection's decoders and the last sequence number taken from each speaker.
class VoiceReceiveState {
public:
    // The speaker's decoder, created on its first packet and kept for the connection.
    Result<OpusDecoder*> decoder_for(std::uint32_t session_id);

    std::optional<std::uint64_t> last_sequence(std::uint32_t session_id) const;
    void set_last_sequence(std::uint32_t session_id, std::uint64_t seq) { last_seq_[session_id] = seq; }
    void forget_sequence(std::uint32_t session_id) { last_seq_.erase(session_id); }

private:
    std::map<std::uint32_t, OpusDecoderPtr> decoders_;
    std::map<std::uint32_t, std::uint64_t> last_seq_;
};

// The speaker's user name from the roster, then its range and cell under the nested locks of
// the announcement tables (range table first).
SpeakerMeta speaker_meta(const transport::VoiceAudio& packet, const mumble_client::SessionTables& tables);

// One received audio packet. Without a mixer, and for codecs other than Opus, nothing happens.
// An empty payload ends the speaker's talk spurt. Fails only when a decoder cannot be created.
Result<void> receive_voice(const transport::VoiceAudio& packet, VoiceReceiveState& state,
                           const mumble_client::SessionTables& tables, Mixer* mixer);

// The session's receiver for one connection; `mixer` is the one start_playback made for the
// session, or none when playback did not start.
std::unique_ptr<mumble_client::VoiceReceiver> make_voice_receiver(mumble_client::SessionTables tables,
                                                                  std::shared_ptr<Mixer> mixer);

}  // namespace orvin::voice
