#pragma once
// What the player hears: every ready speaker mixed at 48 kHz as the listener's side hears it
// (speaker_mix: distance, direction, cell, the listener's volume and mute, occlusion, the party's
// radio), in that speaker's colour, each at the delay its playout keeps, then given the
// output gain under a peak limiter, copied to the playback reference for the microphone's echo
// canceller, and brought to the device's rate and format. Once warm, a playback callback
// allocates nothing.
#include "state/audio_controls.hpp"
#include "state/audio_settings.hpp"
#include "state/bridge_state.hpp"
#include "state/listener_view.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "transport/voice_packet.hpp"
#include "voice/occlusion_filter.hpp"
#include "voice/peak_limiter.hpp"
#include "voice/playback_reference.hpp"
#include "voice/playout_delay.hpp"
#include "voice/radio_colour.hpp"
#include "voice/sample_ring.hpp"
#include "voice/sinc_resampler.hpp"
#include "voice/speaker_mix.hpp"
#include "voice/voice_activity.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t speaker_buffer_limit = 48000;  // 1 s at 48 kHz
inline constexpr std::size_t down_resampler_block = 480;
// The most device frames one mixing pass renders. The pass's buffers are sized for it when the
// stream opens; a device that asks for more (after a stall, say) gets its block in slices, so
// nothing grows on the sound thread however long a block it asks for.
inline constexpr std::size_t longest_render_block = 4096;
inline constexpr std::int32_t quiet_peak = 328;  // about -40 dBFS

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

// One per session, shared by the receive path and every playback stream of the session.
class Mixer final : public state::MixerStatus {
public:
    // Every stream of the session writes what it plays into `reference`, when there is one, and
    // hears each speaker as `choices` say (as chosen by nobody without them).
    Mixer(std::shared_ptr<Guarded<state::ListenerPosition>> listener_position,
          std::shared_ptr<Guarded<std::string>> own_cell, std::shared_ptr<PlaybackReference> reference = nullptr,
          std::shared_ptr<const Guarded<state::ListenerChoices>> choices = nullptr);

    std::uint32_t total_underruns() const override;
    std::uint32_t priming_speakers() const override;
    std::uint32_t total_rebuilt_frames() const override;
    std::uint32_t total_concealed_frames() const override;
    std::vector<state::SpeakerFigures> speaker_figures() const override;

    Guarded<SpeakerTable>& speakers() { return speakers_; }
    // When voice last arrived; the speakers' stream rests on it.
    VoiceActivity& activity() { return activity_; }
    // While nothing is played, each speaker keeps only the newest audio it needs to start again,
    // so that what plays when the output opens again is current.
    void hold_back();
    // The speaker's buffers and state, on both streams, go; they are freed after the table's
    // lock is released.
    void forget_speaker(std::uint32_t session_id);
    // The listener's choices about the player of that name, now; under the speaker table's lock
    // in a mixing pass, the one lock taken inside it.
    state::PlayerMix choices_for(std::string_view name, clock::Monotonic::time_point now) const;
    PlaybackReference* reference() const { return reference_.get(); }
    state::ListenerPosition listener_position() const { return listener_position_->get(); }
    // Into a string the caller reuses, so that a long cell name costs no allocation per block.
    void copy_own_cell(std::string& into) const {
        own_cell_->with([&](const std::string& cell) { into.assign(cell); });
    }

private:
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position_;
    std::shared_ptr<Guarded<std::string>> own_cell_;
    Guarded<SpeakerTable> speakers_;
    VoiceActivity activity_;
    std::shared_ptr<PlaybackReference> reference_;
    std::shared_ptr<const Guarded<state::ListenerChoices>> choices_;
};

struct StereoBlock {
    std::vector<float> left;
    std::vector<float> right;
};

// Room a stream keeps for its copy of the player's cell name: walking into a cell whose name is
// longer than any before then allocates nothing on the sound thread, unless it is longer still.
inline constexpr std::size_t cell_name_room = 256;

// What a stream's mixing passes reuse from call to call.
struct MixBuffers {
    StereoBlock block;
    std::string own_cell;
    std::vector<float> voice;  // one speaker's block, on its way from the buffer to the mix
};

// `frames` samples per side at 48 kHz into `buffers.block`, not yet limited; consumes the
// speakers that played.
void mix_block(Mixer& mixer, std::size_t frames, MixBuffers& buffers);

// The per-stream side of playback: the DownResampler for a device not at 48 kHz and the
// samples it produced that the device has not taken yet.
class PlaybackState {
public:
    // Fails with "DownResampler: {}" when the resampler for the device rate cannot be built.
    static Result<PlaybackState> create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate);

    // `frames` (at most longest_render_block) samples per side at the device rate, at `gain`
    // under the limiter; valid until the next call.
    const StereoBlock& render_block(std::size_t frames, float gain = 1.0f);
    // Nothing is played now: the speakers keep only what they need to start again.
    void hold_back() { mixer_->hold_back(); }
    // Whether this is the first block after the stream rested.
    bool resumed_from_rest() { return mixer_->activity().take_resumed(); }

private:
    PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down);
    // A mixed block at 48 kHz times the gain, limited, and heard by the playback reference.
    void finish(StereoBlock& block, float gain);

    std::shared_ptr<Mixer> mixer_;
    std::optional<SincResampler> down_;
    PeakLimiter limiter_;
    MixBuffers mix_;
    StereoBlock carry_;  // resampled frames not yet taken
    StereoBlock out_;
    std::vector<float> interleaved_;
    std::vector<float> resampled_;
};

// The device's buffer, interleaved, in the stream's format.
using DeviceBuffer = std::variant<std::span<float>, std::span<std::int16_t>>;

// The playback callback body: copies the settings under their lock, then fills the whole
// buffer, in slices of at most longest_render_block: the mix times the output gain under the
// stream's peak limiter, at the device's rate. While the gate is shut or the output muted it
// writes zeros and the speakers keep only what they need to start again, and so does the first
// block after the stream rested.
// A mono device gets the average of both sides; channels past the second stay silent.
void on_playback_buffer(const Guarded<state::AudioSettings>& settings, PlaybackState& state,
                        const DeviceBuffer& buffer, std::size_t channels);

}  // namespace orvin::voice
