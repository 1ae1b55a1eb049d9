/*
 * Turns each incoming Opus packet into samples at the end of its speaker's mixer buffer. A packet
 * first gets its speaker's metadata and decoder, then concealment for skipped sequence numbers,
 * then its own decode; the order matters because an Opus decoder carries state from call to call.
 * Decoders and sequence numbers belong to one receiver and have no lock, so calls on it must not
 * overlap, while the shared speaker table is changed under its lock.
 */
#include "voice/voice_receive.hpp"

#include "common/log.hpp"
#include "voice/samples.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvin::voice {
namespace {

// Passing no data makes libopus extrapolate from the decoder's past, so this has to run before the
// packet after the gap is decoded. One frame is pushed per missing number up to the limit: 2
// missing give 2, 200 give 5. A decoder error ends the concealment early.
void conceal_gap(OpusDecoder* decoder, std::uint64_t missing, Mixer& mixer, std::uint32_t session_id,
                 const SpeakerMeta& meta) {
    std::vector<std::int16_t> pcm(frame_samples);
    for (std::uint64_t i = 0; i < std::min(missing, max_concealed_frames); ++i) {
        const int decoded = opus_decode(decoder, nullptr, 0, pcm.data(), static_cast<int>(frame_samples), 0);
        if (decoded < 0) return;
        push_speaker_audio(mixer, session_id, std::span(pcm).first(static_cast<std::size_t>(decoded)), meta);
    }
}

class Receiver final : public mumble_client::VoiceReceiver {
public:
    Receiver(mumble_client::SessionTables tables, std::shared_ptr<Mixer> mixer)
        : tables_(std::move(tables)), mixer_(std::move(mixer)) {}

    void receive_voice(const transport::VoiceAudio& packet) override {
        // The qualifier is needed: the bare name would find this member, which hides the free
        // function.
        if (auto received = voice::receive_voice(packet, state_, tables_, mixer_.get()); !received) {
            log::get(log::Target::voice).error("[audio] {}", received.error().message());
        }
    }

private:
    mumble_client::SessionTables tables_;
    std::shared_ptr<Mixer> mixer_;
    VoiceReceiveState state_;
};

}  // namespace

void push_speaker_audio(Mixer& mixer, std::uint32_t session_id, std::span<const std::int16_t> samples,
                        const SpeakerMeta& meta) {
    mixer.speakers().with([&](SpeakerTable& speakers) {
        SpeakerState& speaker = speakers[session_id];
        speaker.buffer.insert(speaker.buffer.end(), samples.begin(), samples.end());
        if (meta.position) speaker.position = meta.position;
        // A refused range leaves the one from an earlier packet standing.
        if (meta.range && std::isfinite(*meta.range) && *meta.range > 0.0f) {
            speaker.range = std::min(*meta.range, state::max_voice_range);
        }
        if (meta.cell) speaker.cell = meta.cell;
        if (speaker.buffer.size() > speaker_buffer_limit) {
            // The oldest samples go: 47800 held plus 960 new make 48760, so 760 are erased from
            // the front.
            const auto excess = static_cast<std::ptrdiff_t>(speaker.buffer.size() - speaker_buffer_limit);
            speaker.buffer.erase(speaker.buffer.begin(), speaker.buffer.begin() + excess);
        }
    });
}

// The map owns each decoder through a unique_ptr, so the raw pointer stays good as other speakers
// are added. A failed creation stores nothing, and the speaker's next packet tries again.
Result<OpusDecoder*> VoiceReceiveState::decoder_for(std::uint32_t session_id) {
    if (const auto found = decoders_.find(session_id); found != decoders_.end()) return found->second.get();
    auto decoder = make_voice_decoder();
    if (!decoder) return Error("opus decoder init: " + decoder.error().message());
    OpusDecoder* raw = decoder->get();
    decoders_.emplace(session_id, std::move(*decoder));
    return raw;
}

std::optional<std::uint64_t> VoiceReceiveState::last_sequence(std::uint32_t session_id) const {
    if (const auto found = last_seq_.find(session_id); found != last_seq_.end()) return found->second;
    return std::nullopt;
}

SpeakerMeta speaker_meta(const transport::VoiceAudio& packet, const mumble_client::SessionTables& tables) {
    SpeakerMeta meta;
    meta.position = transport::voice_position(packet);
    const auto name = tables.roster->with([&](const auto& roster) -> std::optional<std::string> {
        if (const auto found = roster.find(packet.session_id); found != roster.end()) return found->second;
        return std::nullopt;
    });
    // Announcements are keyed by user name, so a session absent from the roster yields at most its
    // position.
    if (!name) return meta;
    // The one place both announcement tables are held together: range table, then cell table.
    const auto ranges_lock = tables.source_ranges->lock_for_nesting();
    const auto cells_lock = tables.cell_table->lock_for_nesting();
    // These references hold only while both locks live, so range and cell are copied into the
    // result here.
    const auto& ranges = tables.source_ranges->value_while_locked();
    const auto& cells = tables.cell_table->value_while_locked();
    if (const auto range = ranges.find(*name); range != ranges.end()) meta.range = range->second;
    if (const auto cell = cells.find(*name); cell != cells.end()) meta.cell = cell->second;
    return meta;
}

Result<void> receive_voice(const transport::VoiceAudio& packet, VoiceReceiveState& state,
                           const mumble_client::SessionTables& tables, Mixer* mixer) {
    const auto* opus = std::get_if<transport::OpusPayload>(&packet.payload);
    if (opus == nullptr || mixer == nullptr) return {};
    const SpeakerMeta meta = speaker_meta(packet, tables);
    auto decoder = state.decoder_for(packet.session_id);
    if (!decoder) return decoder.error();
    if (opus->data.empty()) {
        // The end of a talk spurt: the next one starts without concealment.
        state.forget_sequence(packet.session_id);
        return {};
    }
    // Only a forward jump counts as a gap, which also keeps the unsigned subtraction from
    // wrapping: 13 after 10 gives 13 - 10 - 1 = 2 missing, 11 after 10 gives none.
    if (const auto last = state.last_sequence(packet.session_id); last && packet.seq_num > *last) {
        conceal_gap(*decoder, packet.seq_num - *last - 1, *mixer, packet.session_id, meta);
    }
    // A late packet is played where it lands and still becomes the last one seen.
    state.set_last_sequence(packet.session_id, packet.seq_num);

    std::vector<std::int16_t> pcm(max_decoded_samples);
    const int decoded = opus_decode(*decoder, opus->data.data(), static_cast<opus_int32>(opus->data.size()), pcm.data(),
                                    static_cast<int>(max_decoded_samples), 0);
    if (decoded < 0) {
        // An undecodable packet is dropped without failing the call; its number is already stored,
        // so the next packet does not conceal it.
        log::get(log::Target::mumble_client)
            .warn("[mumble-client] decode error: opus decode: {}", opus_error_text(decoded));
        return {};
    }
    push_speaker_audio(*mixer, packet.session_id, std::span(pcm).first(static_cast<std::size_t>(decoded)), meta);
    return {};
}

std::unique_ptr<mumble_client::VoiceReceiver> make_voice_receiver(mumble_client::SessionTables tables,
                                                                  std::shared_ptr<Mixer> mixer) {
    return std::make_unique<Receiver>(std::move(tables), std::move(mixer));
}

}  // namespace orvin::voice
