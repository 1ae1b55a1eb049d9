/*
 * Keeps the speakers' state for a session and answers two kinds of caller: mixing passes, which
 * ask how each speaker sounds now, and status readers, which ask for counters and figures. Both
 * take a speaker's own claims, weigh them against the game's report through with_sight, then apply
 * the listener's choices in speaker_mix. Mixing moves a speaker's placement on, while
 * speaker_figures only reads it. The speaker table's lock is the outer one: the report's and the
 * choices' locks are taken inside it, one after the other.
 */
#include "playback/mixer.hpp"

#include <algorithm>
#include <utility>

namespace orvin::voice {
namespace {

// Unsigned: wraps at 32 bits.
std::uint32_t wrapping_sum(const SpeakerTable& speakers, std::uint32_t SpeakerState::*counter) {
    std::uint32_t total = 0;
    for (const auto& entry : speakers) total += entry.second.*counter;
    return total;
}

// What a fresh report holds for the player of that name, for `use` under the report's lock.
template <class Use>
decltype(auto) with_sight(const Guarded<state::GamePositions>* positions, std::string_view name,
                          clock::Monotonic::time_point now, Use&& use) {
    // Without a source of positions `use` still runs, on an empty sight, so callers need no second
    // path.
    if (positions == nullptr) return use(GameSight{});
    return positions->with([&](const state::GamePositions& held) {
        GameSight sight;
        // sight.place points into the report, so it is valid only while `use` runs under the lock.
        // A report that is no longer fresh leaves the sight empty, as if there were none.
        if (const state::GameReport* report = state::fresh_report(held, now)) {
            // The place is filled in whichever source is chosen; in_use alone says whether the
            // game's is the chosen one. That lets check_claims compare claims with the game even
            // while it is not the source.
            sight.in_use = held.source == state::PositionSource::game;
            if (const auto found = report->players.find(name); found != report->players.end()) sight.place = &found->second;
        }
        return use(sight);
    });
}

}  // namespace

// The listener's position and own cell are dereferenced without a check and must not be null; the
// other pointers may be.
Mixer::Mixer(std::shared_ptr<Guarded<state::ListenerPosition>> listener_position,
             std::shared_ptr<Guarded<std::string>> own_cell, std::shared_ptr<PlaybackReference> reference,
             std::shared_ptr<const Guarded<state::ListenerChoices>> choices, MixerSpatial spatial,
             std::shared_ptr<const Guarded<state::GamePositions>> game_positions)
    : listener_position_(std::move(listener_position)),
      own_cell_(std::move(own_cell)),
      reference_(std::move(reference)),
      choices_(std::move(choices)),
      spatial_(std::move(spatial)),
      game_positions_(std::move(game_positions)) {}

const HrirSet* Mixer::binaural_set() const {
    // The mode is loaded anew on each call, so a changed choice takes effect from the next mixing
    // pass.
    if (!spatial_.choice || !spatial_.set || spatial_.choice->mode.load() != state::SpatialMode::binaural) return nullptr;
    return spatial_.set->ready();
}

SpatialRenderer Mixer::renderer(BinauralBus& bus, std::size_t frames) {
    // The atomic increment gives each pass its own number even when several streams mix at once;
    // passes that end up with the stereo pan are counted too.
    const std::uint64_t pass = ++passes_;
    const HrirSet* set = binaural_set();
    // An empty renderer stands for the stereo pan. A bus whose room is 0 ends here for every pass
    // of at least one frame, before begin is called.
    if (!set || frames > bus.room()) return {};
    bus.begin(frames);
    return {*set, pass, bus};
}

void Mixer::forget_speaker(std::uint32_t session_id) {
    // extract unlinks the map nodes without destroying them. Returned out of the lambda, they live
    // in `removed` until this function ends, so their buffers are not freed while a mixing pass
    // waits for the lock.
    const auto removed = speakers_.with([&](SpeakerTable& speakers) {
        return std::pair{speakers.extract({session_id, VoiceStream::positional}),
                         speakers.extract({session_id, VoiceStream::party})};
    });
    // Only the session's own count goes; total_peer_faults_ keeps the faults already counted.
    peer_faults_.with([&](auto& faults) { faults.erase(session_id); });
}

Mixer::HeardMix Mixer::mix_speaker(const SpeakerKey& key, SpeakerState& speaker, const state::ListenerPosition& listener,
                              const std::string& own_cell, clock::Monotonic::time_point now) const {
    const SpeakerClaims claims{speaker.position, speaker.cell};
    const Placement placed = with_sight(game_positions_.get(), speaker.name, now, [&](const GameSight& sight) {
        // place may change the speaker's placement, so this belongs to mixing passes;
        // speaker_figures calls the const placed instead.
        return speaker.placement.place(key.stream, claims, sight, now);
    });
    if (!placed.heard) return {unheard, std::nullopt};
    // The report's lock is released by now, so choices_for never takes its lock inside it.
    return {speaker_mix(key.stream, {placed.position, speaker.range, placed.cell}, listener, own_cell,
                        choices_for(speaker.name, now)),
            placed.position};
}

void Mixer::check_claims(SpeakerState& speaker, clock::Monotonic::time_point now) const {
    with_sight(game_positions_.get(), speaker.name, now, [&](const GameSight& sight) {
        speaker.mismatch.note({speaker.position, speaker.cell}, sight.place, now);
    });
}

std::optional<std::uint64_t> Mixer::note_peer_fault(std::uint32_t session_id, clock::Monotonic::time_point now) {
    // Counted outside the lock, in an atomic, so total_peer_faults can be read without waiting for
    // the map.
    total_peer_faults_.fetch_add(1);
    // The first fault of a session creates its entry through operator[].
    return peer_faults_.with([&](std::map<std::uint32_t, PeerLines>& faults) { return faults[session_id].note(now); });
}

std::map<std::uint32_t, std::uint64_t> Mixer::peer_faults_by_session() const {
    return peer_faults_.with([](const std::map<std::uint32_t, PeerLines>& by_session) {
        std::map<std::uint32_t, std::uint64_t> totals;
        for (const auto& [session, counted] : by_session) totals.emplace(session, counted.total());
        return totals;
    });
}

state::PlayerMix Mixer::choices_for(std::string_view name, clock::Monotonic::time_point now) const {
    if (!choices_) return {};
    return choices_->with([&](const state::ListenerChoices& choices) { return state::mix_of(choices, name, now); });
}

void Mixer::hold_back() {
    speakers_.with([](SpeakerTable& speakers) {
        // restart tells how many samples the speaker needs to start again; older ones are dropped.
        for (auto& entry : speakers) entry.second.buffer.keep_newest(entry.second.playout.restart());
    });
}

std::uint32_t Mixer::total_underruns() const {
    // The sum covers speakers now in the table, so it drops when forget_speaker removes one that
    // had underruns.
    return speakers_.with([](const SpeakerTable& speakers) { return wrapping_sum(speakers, &SpeakerState::underruns); });
}

std::vector<state::SpeakerFigures> Mixer::speaker_figures() const {
    // Position, cell and time are taken once, before the table's lock, so all speakers are judged
    // against the same listener and those locks are not held inside it.
    const state::ListenerPosition listener = listener_position();
    std::string own_cell;
    copy_own_cell(own_cell);
    const auto now = clock::Monotonic::now();
    return speakers_.with([&](const SpeakerTable& speakers) {
        std::vector<state::SpeakerFigures> figures;
        figures.reserve(speakers.size());
        for (const auto& entry : speakers) {
            // Named, not bound: clang 14 lets no lambda take a structured binding.
            const SpeakerKey& key = entry.first;
            const SpeakerState& speaker = entry.second;
            const std::optional<std::uint64_t> age =
                speaker.last_voice ? std::optional(clock::whole_ms_since(*speaker.last_voice, now)) : std::nullopt;
            // A player heard on both streams is one speaker: its positional figures, and its voice
            // as recent as the newer of the two.
            if (!figures.empty() && figures.back().session == key.session) {
                // Ages of 400 and 120 ms give 120; a stream that never had voice leaves the age as
                // it was.
                if (age && (!figures.back().voice_age_ms || *age < *figures.back().voice_age_ms)) {
                    figures.back().voice_age_ms = age;
                }
                continue;
            }
            state::SpeakerFigures f;
            f.session = key.session;
            f.range = speaker.range;
            f.voice_age_ms = age;
            // The place is copied out of the report before the listener's choices are taken.
            const SpeakerClaims claims{speaker.position, speaker.cell};
            const bool heard = with_sight(game_positions_.get(), speaker.name, now, [&](const GameSight& sight) {
                const Placement placed = speaker.placement.placed(key.stream, claims, sight);
                f.position_source = placed.source;
                // A mismatch is reported only while a fresh report knows the player; without a
                // place there is nothing to contradict the claims.
                f.position_mismatch = sight.place != nullptr && speaker.mismatch.flagged(now);
                if (placed.position) f.position = state::SpeakerPoint{placed.position->x, placed.position->y, placed.position->z};
                if (placed.cell) f.cell = std::string(*placed.cell);
                return placed.heard;
            });
            // Rebuilt from the copied figures, because speaker_mix wants the transport's type and
            // runs after the report's lock is released.
            std::optional<transport::VoicePosition> position;
            if (f.position) position = transport::VoicePosition{f.position->x, f.position->y, f.position->z};
            const SpeakerMix mix = heard ? speaker_mix(key.stream, {position, speaker.range, f.cell}, listener, own_cell,
                                                       choices_for(speaker.name, now))
                                         : unheard;
            // A speaker who is not heard keeps the default gains of SpeakerFigures.
            if (mix.heard) {
                f.gain_left = mix.gains.left;
                f.gain_right = mix.gains.right;
            }
            f.buffered_samples = speaker.buffer.size();
            f.underruns = speaker.underruns;
            f.priming = speaker.priming;
            figures.push_back(std::move(f));
        }
        return figures;
    });
}

std::uint32_t Mixer::total_rebuilt_frames() const {
    return speakers_.with([](const SpeakerTable& speakers) { return wrapping_sum(speakers, &SpeakerState::rebuilt_frames); });
}

std::uint32_t Mixer::total_concealed_frames() const {
    return speakers_.with([](const SpeakerTable& speakers) { return wrapping_sum(speakers, &SpeakerState::concealed_frames); });
}

std::uint32_t Mixer::priming_speakers() const {
    return speakers_.with([](const SpeakerTable& speakers) {
        // Counts table entries, not players: someone priming on both streams counts twice here,
        // though speaker_figures lists them once.
        return static_cast<std::uint32_t>(
            std::count_if(speakers.begin(), speakers.end(), [](const auto& entry) { return entry.second.priming; }));
    });
}

}  // namespace orvin::voice
