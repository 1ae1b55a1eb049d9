#include "playback/voice_receive.hpp"

#include "common/log.hpp"
#include "dsp/samples.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace orvin::voice {
namespace {

void push_decoded(int decoded, std::span<const std::int16_t> pcm, Mixer& mixer, const SpeakerKey& key,
                  const SpeakerMeta& meta, const PushedAudio& pushed) {
    if (decoded > 0) push_speaker_audio(mixer, key, pcm.first(static_cast<std::size_t>(decoded)), meta, pushed);
}

// The frames missing before a packet. With the packet after the gap at hand, Opus rebuilds the
// frames that packet's redundancy covers and conceals the rest; after a packet of the music
// layer alone it rebuilds nothing.
PushedAudio stand_in(const Playout& due, bool after_music_layer) {
    PushedAudio pushed{.stands_in = true};
    const std::uint64_t covered = after_music_layer ? 0 : redundant_frames(due.packet);
    const std::uint64_t rebuilt = std::min(covered, due.concealed_frames);
    pushed.rebuilt_frames = static_cast<std::uint32_t>(rebuilt);
    pushed.concealed_frames = static_cast<std::uint32_t>(due.concealed_frames - rebuilt);
    return pushed;
}

// A speaker's fault is counted every time and told at most once a while (common/peer_lines.hpp);
// `describe` words it, only for a line that is written.
template <class Describe>
void tell_peer_fault(Mixer& mixer, std::uint32_t session, Describe describe) {
    if (const auto told = mixer.note_peer_fault(session, clock::Monotonic::now())) {
        log::get(log::Target::mumble_client)
            .warn("{} (session {}: {} peer faults since the last line)", describe(), session, *told);
    }
}

// The frames missing before the packet, then the packet.
void play_out(VoiceReceiveState::Speaker& speaker, const Playout& due, std::span<std::int16_t> pcm, Mixer& mixer,
              const SpeakerKey& key, const SpeakerMeta& meta) {
    OpusDecoder* decoder = speaker.decoder.get();
    const auto* data = due.packet.data();
    const auto size = static_cast<opus_int32>(due.packet.size());
    if (due.concealed_frames > 0) {
        const int missing = static_cast<int>(due.concealed_frames * frame_samples);
        PushedAudio pushed = stand_in(due, speaker.after_music_layer);
        int filled = opus_decode(decoder, data, size, pcm.data(), missing, 1);
        if (filled < 0) {
            filled = opus_decode(decoder, nullptr, 0, pcm.data(), missing, 0);
            pushed.concealed_frames += std::exchange(pushed.rebuilt_frames, 0);
        }
        push_decoded(filled, pcm, mixer, key, meta, pushed);
    }
    const int decoded = opus_decode(decoder, data, size, pcm.data(), static_cast<int>(pcm.size()), 0);
    if (decoded < 0) {
        tell_peer_fault(mixer, key.session, [&] { return "decode error: opus decode: " + opus_error_text(decoded); });
        return;
    }
    speaker.after_music_layer = music_layer_only(due.packet);
    push_decoded(decoded, pcm, mixer, key, meta, PushedAudio{.starts_spurt = due.starts_spurt});
}

std::size_t buffered_of(Mixer& mixer, const SpeakerKey& key) {
    return mixer.speakers().with([&](const SpeakerTable& speakers) {
        const auto found = speakers.find(key);
        return found == speakers.end() ? std::size_t{0} : found->second.buffer.size();
    });
}

std::uint32_t saturating_add(std::uint32_t counter, std::uint32_t more) {
    return more > std::numeric_limits<std::uint32_t>::max() - counter ? std::numeric_limits<std::uint32_t>::max()
                                                                      : counter + more;
}

// Before the samples go in: the playout measures the packet against what is still buffered.
void note_arrival(SpeakerState& speaker, std::size_t samples, const PushedAudio& pushed) {
    if (!pushed.stands_in) {
        speaker.playout.packet_arrived(speaker.buffer.size(), samples, pushed.starts_spurt);
        return;
    }
    speaker.playout.gap_filled(speaker.buffer.size());
    speaker.rebuilt_frames = saturating_add(speaker.rebuilt_frames, pushed.rebuilt_frames);
    speaker.concealed_frames = saturating_add(speaker.concealed_frames, pushed.concealed_frames);
}

// A timer wakes a little late; a wait this close to its end is over.
constexpr auto wake_slack = std::chrono::milliseconds(1);

// The 10 ms frames a packet holds; an unreadable one counts as one.
std::uint64_t frames_in(const std::vector<std::uint8_t>& packet) {
    const int samples = opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()),
                                                   static_cast<opus_int32>(engine_rate));
    return samples > 0 ? static_cast<std::uint64_t>(samples) / frame_samples : 1;
}

// What a receiver keeps, apart from the receiver itself: a wake-up the timer had already queued
// when the connection let go of the receiver then finds nothing left to act on.
struct Listening {
    Listening(mumble_client::SessionTables tables_in, std::shared_ptr<Mixer> mixer_in, boost::asio::any_io_executor executor)
        : tables(std::move(tables_in)), mixer(std::move(mixer_in)), wake(std::move(executor)) {}

    mumble_client::SessionTables tables;
    std::shared_ptr<Mixer> mixer;
    VoiceReceiveState state;
    boost::asio::steady_timer wake;
};

// Ends the waits that are overdue and sets the timer for the next one; a stale setting finds
// nothing to do and lapses.
void wake_for_waits(const std::shared_ptr<Listening>& listening) {
    const auto next = listening->state.stop_overdue_waits(*listening->mixer, clock::Monotonic::now());
    if (!next) return;
    listening->wake.expires_after(*next);
    listening->wake.async_wait([weak = std::weak_ptr(listening)](const boost::system::error_code& ec) {
        if (ec) return;
        if (const auto alive = weak.lock()) wake_for_waits(alive);
    });
}

class Receiver final : public mumble_client::VoiceReceiver {
public:
    Receiver(mumble_client::SessionTables tables, std::shared_ptr<Mixer> mixer, boost::asio::any_io_executor executor)
        : listening_(std::make_shared<Listening>(std::move(tables), std::move(mixer), std::move(executor))) {}

    void receive_voice(const transport::VoiceAudio& packet, mumble_client::ReceivedVoice kind) override {
        Listening& l = *listening_;
        const VoiceStream stream =
            kind == mumble_client::ReceivedVoice::whisper ? VoiceStream::party : VoiceStream::positional;
        if (auto received = voice::receive_voice(packet, stream, l.state, l.tables, l.mixer.get()); !received) {
            log::get(log::Target::voice).error("{}", received.error().message());
        }
        if (l.mixer) wake_for_waits(listening_);
    }
    void note_unreadable_voice(std::uint32_t session_id) override {
        if (listening_->mixer) tell_peer_fault(*listening_->mixer, session_id, [] { return "unreadable voice packet"; });
    }
    void forget_speaker(std::uint32_t session_id) override {
        listening_->state.forget(session_id);
        if (listening_->mixer) listening_->mixer->forget_speaker(session_id);
    }

private:
    std::shared_ptr<Listening> listening_;
};

}  // namespace

void push_speaker_audio(Mixer& mixer, const SpeakerKey& key, std::span<const std::int16_t> samples,
                        const SpeakerMeta& meta, const PushedAudio& pushed) {
    // A new speaker's buffer is allocated here, not under the lock the playback callback takes,
    // and so is its binaural state once the listener has a set for it.
    const HrirSet* set = mixer.binaural_set();
    const auto [known, ready] = mixer.speakers().with([&](const SpeakerTable& speakers) {
        const auto found = speakers.find(key);
        const bool present = found != speakers.end();
        return std::pair{present, !set || (present && found->second.spatial.binaural != nullptr)};
    });
    SpeakerTable::node_type fresh;
    if (!known) {
        SpeakerTable scratch;
        scratch.try_emplace(key);
        fresh = scratch.extract(key);
    }
    BinauralVoicePtr binaural = ready ? nullptr : make_binaural_voice(*set);
    mixer.speakers().with([&](SpeakerTable& speakers) {
        if (fresh) speakers.insert(std::move(fresh));
        SpeakerState& speaker = speakers.at(key);
        if (binaural && !speaker.spatial.binaural) speaker.spatial.binaural = std::move(binaural);
        note_arrival(speaker, samples.size(), pushed);
        speaker.buffer.push(samples);
        speaker.last_voice = clock::Monotonic::now();
        if (meta.name && speaker.name != *meta.name) speaker.name = *meta.name;
        if (meta.position) speaker.position = meta.position;
        if (const auto range = meta.range ? state::accepted_voice_range(*meta.range) : std::nullopt) speaker.range = range;
        if (meta.cell) speaker.cell = meta.cell;
        mixer.check_claims(speaker, *speaker.last_voice);
    });
    mixer.arrivals().note_voice();
}

std::chrono::microseconds wait_left(std::size_t buffered) {
    if (buffered <= hold_floor_samples) return std::chrono::microseconds::zero();
    return std::chrono::microseconds((buffered - hold_floor_samples) * 1000000 / engine_rate);
}

std::optional<std::chrono::microseconds> VoiceReceiveState::stop_overdue_waits(Mixer& mixer,
                                                                                clock::Monotonic::time_point now) {
    std::optional<std::chrono::microseconds> next;
    for (auto& [key, speaker] : speakers_) {
        if (!speaker.sequence.waiting()) {
            speaker.waiting_since.reset();
            continue;
        }
        if (!speaker.waiting_since) speaker.waiting_since = now;
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - *speaker.waiting_since);
        const auto left = std::min(wait_left(buffered_of(mixer, key)), longest_wait - waited);
        if (left < wake_slack) {
            // Nothing new arrived to take metadata from: the speaker keeps what it had.
            for (const Playout& due : speaker.sequence.stop_waiting()) play_out(speaker, due, pcm(), mixer, key, {});
            speaker.waiting_since.reset();
            continue;
        }
        next = next ? std::min(*next, left) : left;
    }
    return next;
}

Result<VoiceReceiveState::Speaker*> VoiceReceiveState::speaker(const SpeakerKey& key) {
    if (const auto found = speakers_.find(key); found != speakers_.end()) return &found->second;
    auto decoder = make_voice_decoder();
    if (!decoder) return Error("opus decoder init: " + decoder.error().message());
    return &speakers_.emplace(key, Speaker{std::move(*decoder), {}, std::nullopt, false}).first->second;
}

void VoiceReceiveState::forget(std::uint32_t session_id) {
    speakers_.erase({session_id, VoiceStream::positional});
    speakers_.erase({session_id, VoiceStream::party});
}

SpeakerMeta speaker_meta(const transport::VoiceAudio& packet, const mumble_client::SessionTables& tables) {
    SpeakerMeta meta;
    meta.position = transport::voice_position(packet);
    const auto name = tables.roster->with([&](const auto& roster) -> std::optional<std::string> {
        if (const auto found = roster.find(packet.session_id); found != roster.end()) return found->second;
        return std::nullopt;
    });
    if (!name) return meta;
    meta.name = name;
    // The one place both announcement tables are held together: range table, then cell table.
    const auto ranges_lock = tables.source_ranges->lock_for_nesting();
    const auto cells_lock = tables.cell_table->lock_for_nesting();
    const auto& ranges = tables.source_ranges->value_while_locked();
    const auto& cells = tables.cell_table->value_while_locked();
    if (const auto range = ranges.find(*name); range != ranges.end()) meta.range = range->second;
    if (const auto cell = cells.find(*name); cell != cells.end()) meta.cell = cell->second;
    return meta;
}

bool whispers_from_the_party(const mumble_client::SessionTables& tables, const SpeakerMeta& meta) {
    return meta.name && tables.listener_choices->with([&](const state::ListenerChoices& choices) {
        return state::in_party(choices, *meta.name);
    });
}

Result<void> receive_voice(const transport::VoiceAudio& packet, VoiceStream stream, VoiceReceiveState& state,
                           const mumble_client::SessionTables& tables, Mixer* mixer) {
    const auto* opus = std::get_if<transport::OpusPayload>(&packet.payload);
    if (opus == nullptr || mixer == nullptr) return {};
    const SpeakerMeta meta = speaker_meta(packet, tables);
    // A whisper from someone outside the party is not for us: not even decoded.
    if (stream == VoiceStream::party && !whispers_from_the_party(tables, meta)) return {};
    const SpeakerKey key{packet.session_id, stream};
    auto speaker = state.speaker(key);
    if (!speaker) return speaker.error();
    SpeakerSequence& sequence = (*speaker)->sequence;
    std::vector<Playout> due;
    if (!opus->data.empty()) {
        const bool running_short = buffered_of(*mixer, key) < hold_floor_samples;
        due = sequence.arrive(packet.seq_num, frames_in(opus->data), opus->data, running_short);
    }
    // An empty packet ends the spurt as a terminator does.
    if (opus->terminator || opus->data.empty()) std::ranges::move(sequence.end_spurt(), std::back_inserter(due));
    for (const Playout& next : due) play_out(**speaker, next, state.pcm(), *mixer, key, meta);
    return {};
}

std::unique_ptr<mumble_client::VoiceReceiver> make_voice_receiver(mumble_client::SessionTables tables,
                                                                  std::shared_ptr<Mixer> mixer,
                                                                  boost::asio::any_io_executor executor) {
    return std::make_unique<Receiver>(std::move(tables), std::move(mixer), std::move(executor));
}

}  // namespace orvin::voice
