#pragma once
// Received voice: one Opus decoder per speaker, packets that overtook a missing one held
// until it comes, late and repeated packets dropped, short sequence gaps concealed, and the
// decoded 48 kHz audio appended to the speaker's buffer in the mixer with what the speaker
// told about itself.
#include "common/clock.hpp"
#include "common/error.hpp"
#include "mumble_client/message_handling.hpp"
#include "mumble_client/session_audio.hpp"
#include "transport/voice_packet.hpp"
#include "playback/mixer.hpp"
#include "dsp/opus_handles.hpp"
#include "playback/voice_sequence.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t max_decoded_samples = 5760;  // the longest Opus packet, 120 ms
// Below this much of a speaker's audio left to play (15 ms: a device period and some room), a
// missing packet is concealed rather than waited for. A speaker kept at a few milliseconds on a
// clean path never waits; on a jittery one its playout keeps more than this, so a packet that
// was overtaken on the way is still waited for.
inline constexpr std::size_t hold_floor_samples = 720;

// How much longer a speaker with `buffered` samples ahead of the listener can wait for a
// missing packet before it is down to the hold floor.
std::chrono::microseconds wait_left(std::size_t buffered);
// No wait lasts longer, however much the listener has left: a speaker who stopped sending while
// the listener was not playing them (the output shut, or the buffer still priming) would
// otherwise keep the wait, and the wake-ups, until they talk again.
inline constexpr auto longest_wait = std::chrono::milliseconds(100);

// What a packet says about its speaker: its own position, and the range and cell that speaker
// announced under its user name.
struct SpeakerMeta {
    std::optional<transport::VoicePosition> position;
    std::optional<float> range;
    std::optional<std::string> cell;
    std::optional<std::string> name{};  // the user's, by which the listener's choices know them
};

// Appends to the speaker's buffer (created on first use), keeps the newest second, and
// replaces only the metadata the packet carries; a range must be finite and above 0 and is
// limited to 10000. The speaker's playout measures the packet's arrival, and frames standing in
// for missing ones are counted as rebuilt or concealed.
void push_speaker_audio(Mixer& mixer, const SpeakerKey& key, std::span<const std::int16_t> samples,
                        const SpeakerMeta& meta, const PushedAudio& pushed = {});

// One connection's decoders and where each speaker's talk spurt stands.
class VoiceReceiveState {
public:
    struct Speaker {
        OpusDecoderPtr decoder;
        SpeakerSequence sequence;
        std::optional<clock::Monotonic::time_point> waiting_since;
        bool after_music_layer;  // the last packet decoded was of the music layer alone
    };

    // The speaker's decoder and sequence on that stream, created on its first packet.
    Result<Speaker*> speaker(const SpeakerKey& key);
    // Frees what the speaker used on both streams; a user who comes back starts afresh.
    void forget(std::uint32_t session_id);
    std::size_t speaker_count() const { return speakers_.size(); }
    // Room for the longest packet, reused from packet to packet.
    std::span<std::int16_t> pcm() { return pcm_; }
    // Speakers whose listener is down to the hold floor, or who have waited the longest wait,
    // stop waiting for their missing packets; how long until the next of the remaining waits
    // runs out, if any remain.
    std::optional<std::chrono::microseconds> stop_overdue_waits(Mixer& mixer, clock::Monotonic::time_point now);

private:
    std::map<SpeakerKey, Speaker> speakers_;
    std::vector<std::int16_t> pcm_ = std::vector<std::int16_t>(max_decoded_samples);
};

// The speaker's user name from the roster, then its range and cell under the nested locks of
// the announcement tables (range table first).
SpeakerMeta speaker_meta(const transport::VoiceAudio& packet, const mumble_client::SessionTables& tables);

// One received audio packet on one of the speaker's streams. Without a mixer, for codecs other
// than Opus, and on the party stream from anyone outside the listener's party, nothing happens.
// A terminator ends the speaker's talk spurt after its audio, if any. Fails only when a decoder
// cannot be created.
Result<void> receive_voice(const transport::VoiceAudio& packet, VoiceStream stream, VoiceReceiveState& state,
                           const mumble_client::SessionTables& tables, Mixer* mixer);

// The session's receiver for one connection; `mixer` is the one start_playback made for the
// session, or none when playback did not start. Between packets it wakes on `executor` (where
// it is called) when a speaker can wait no longer for a missing packet.
std::unique_ptr<mumble_client::VoiceReceiver> make_voice_receiver(mumble_client::SessionTables tables,
                                                                  std::shared_ptr<Mixer> mixer,
                                                                  boost::asio::any_io_executor executor);

}  // namespace orvin::voice
