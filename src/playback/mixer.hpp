#pragma once
// The session's speaker table: one entry per remote speaker and stream, holding its 48 kHz audio
// not yet played, what it last told about itself, its playout and its colours, and the figures
// the control API reads from them. Every playback stream of the session mixes from it
// (mix_pass.hpp) and renders for its device (device_render.hpp).
#include "state/audio_controls.hpp"
#include "state/bridge_state.hpp"
#include "state/listener_view.hpp"
#include "state/spatial_choice.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "common/peer_lines.hpp"
#include "dsp/playback_reference.hpp"
#include "dsp/sample_ring.hpp"
#include "playback/occlusion_filter.hpp"
#include "playback/playout_delay.hpp"
#include "playback/radio_colour.hpp"
#include "playback/spatial_renderer.hpp"
#include "playback/spatial_set.hpp"
#include "playback/speaker_mix.hpp"
#include "playback/speaker_placement.hpp"
#include "playback/voice_arrivals.hpp"
#include "transport/voice_packet.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t speaker_buffer_limit = 48000;  // 1 s at 48 kHz

// Where pushed audio comes from: a packet that arrived now, or frames standing in for missing
// ones, rebuilt from the redundancy of the packet after them or guessed by the decoder.
struct PushedAudio {
    bool stands_in = false;
    bool starts_spurt = false;  // the first packet of a talk spurt
    std::uint32_t rebuilt_frames = 0;
    std::uint32_t concealed_frames = 0;
};

// One remote speaker's voice on one of its streams: its 48 kHz audio not yet played, what it
// last told about itself, and the colours its voice takes on the way to the mix.
struct SpeakerState {
    SampleRing buffer{speaker_buffer_limit};
    std::string name;  // the user's, by which the listener's choices know them; empty until known
    std::optional<std::string> cell;
    std::optional<transport::VoicePosition> position;
    std::optional<float> range;
    std::uint32_t underruns = 0;
    std::uint32_t rebuilt_frames = 0;    // missing frames rebuilt from the next packet's redundancy
    std::uint32_t concealed_frames = 0;  // missing frames the decoder guessed
    std::optional<clock::Monotonic::time_point> last_voice;  // when audio last arrived
    bool priming = true;  // waiting for audio: silent until the playout lets it start
    PlayoutDelay playout;
    OcclusionFilter occlusion;
    RadioColour radio;
    SpeakerSpatial spatial;
    SpeakerPlacement placement;
    MismatchWatch mismatch;
};

// A speaker's session and the stream; a plain session stands for its positional voice.
struct SpeakerKey {
    SpeakerKey(std::uint32_t session_id, VoiceStream voice_stream = VoiceStream::positional)
        : session(session_id), stream(voice_stream) {}
    std::uint32_t session;
    VoiceStream stream;

    auto operator<=>(const SpeakerKey&) const = default;
};

using SpeakerTable = std::map<SpeakerKey, SpeakerState>;

// The listener's choice of spatial renderer and the set binaural rendering reads.
struct MixerSpatial {
    std::shared_ptr<const state::SpatialChoice> choice;
    std::shared_ptr<const SpatialSet> set;
};

// One per session, shared by the receive path and every playback stream of the session.
class Mixer final : public state::MixerStatus {
public:
    // Every stream of the session writes what it plays into `reference`, when there is one, hears
    // each speaker as `choices` say (as chosen by nobody without them), places each as
    // `game_positions` say (by the speakers' own claims without them) and renders it through the
    // spatial renderer `spatial` chooses (the stereo pan without it).
    Mixer(std::shared_ptr<Guarded<state::ListenerPosition>> listener_position,
          std::shared_ptr<Guarded<std::string>> own_cell, std::shared_ptr<PlaybackReference> reference = nullptr,
          std::shared_ptr<const Guarded<state::ListenerChoices>> choices = nullptr, MixerSpatial spatial = {},
          std::shared_ptr<const Guarded<state::GamePositions>> game_positions = nullptr);

    std::uint32_t total_underruns() const override;
    std::uint32_t priming_speakers() const override;
    std::uint32_t total_rebuilt_frames() const override;
    std::uint32_t total_concealed_frames() const override;
    std::vector<state::SpeakerFigures> speaker_figures() const override;
    std::uint64_t total_peer_faults() const override { return total_peer_faults_.load(); }
    std::map<std::uint32_t, std::uint64_t> peer_faults_by_session() const override;

    Guarded<SpeakerTable>& speakers() { return speakers_; }
    // When voice last arrived; the speakers' stream rests on it.
    VoiceArrivals& arrivals() { return arrivals_; }
    // While nothing is played, each speaker keeps only the newest audio it needs to start again,
    // so that what plays when the output opens again is current.
    void hold_back();
    // The speaker's buffers and state, on both streams, go; they are freed after the table's
    // lock is released.
    void forget_speaker(std::uint32_t session_id);
    // The listener's choices about the player of that name, now; under the speaker table's lock
    // in a mixing pass, the one lock taken inside it.
    state::PlayerMix choices_for(std::string_view name, clock::Monotonic::time_point now) const;
    // How the speaker sounds in a mixing pass: placed (speaker_placement.hpp) and mixed
    // (speaker_mix.hpp), its place moved on; `from` is where the spatial renderer places it.
    // Under the speaker table's lock; the game's report is read in place under its own lock
    // inside it, then the listener's choices.
    struct HeardMix {
        SpeakerMix mix;
        std::optional<transport::VoicePosition> from;
    };
    HeardMix mix_speaker(const SpeakerKey& key, SpeakerState& speaker, const state::ListenerPosition& listener,
                           const std::string& own_cell, clock::Monotonic::time_point now) const;
    // A packet's claims, just stored, against the game's report; under the speaker table's lock.
    void check_claims(SpeakerState& speaker, clock::Monotonic::time_point now) const;
    // One fault of the speaker's client; when a log line is due, the number of faults it tells of.
    std::optional<std::uint64_t> note_peer_fault(std::uint32_t session_id, clock::Monotonic::time_point now);
    PlaybackReference* reference() const { return reference_.get(); }
    state::ListenerPosition listener_position() const { return listener_position_->get(); }
    // The set speakers are to be rendered binaurally with now; none for the stereo pan.
    const HrirSet* binaural_set() const;
    // The renderer of the mixing pass of `frames` starting now, binaural on `bus` when the
    // listener has a set and the bus has room for the pass; counts the pass.
    SpatialRenderer renderer(BinauralBus& bus, std::size_t frames);
    // Into a string the caller reuses, so that a long cell name costs no allocation per block.
    void copy_own_cell(std::string& into) const {
        own_cell_->with([&](const std::string& cell) { into.assign(cell); });
    }

private:
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position_;
    std::shared_ptr<Guarded<std::string>> own_cell_;
    Guarded<SpeakerTable> speakers_;
    VoiceArrivals arrivals_;
    std::shared_ptr<PlaybackReference> reference_;
    std::shared_ptr<const Guarded<state::ListenerChoices>> choices_;
    MixerSpatial spatial_;
    std::atomic<std::uint64_t> passes_{0};
    std::shared_ptr<const Guarded<state::GamePositions>> game_positions_;
    // By session; apart from the speaker table, which a client that only ever sends faults never enters.
    Guarded<std::map<std::uint32_t, PeerLines>> peer_faults_;
    std::atomic<std::uint64_t> total_peer_faults_{0};
};

}  // namespace orvin::voice
