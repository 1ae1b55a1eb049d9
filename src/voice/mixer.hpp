#pragma once
// What the player hears: every ready speaker mixed at 48 kHz, attenuated by distance, panned
// by direction, silenced across cells, then brought to the device's rate and format.
#include "state/audio_controls.hpp"
#include "state/audio_settings.hpp"
#include "state/bridge_state.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "transport/voice_packet.hpp"
#include "voice/sinc_resampler.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t speaker_buffer_limit = 48000;  // 1 s at 48 kHz
inline constexpr std::size_t priming_samples = 2880;         // 60 ms
inline constexpr std::size_t down_resampler_block = 480;

// One remote speaker: its 48 kHz audio not yet played and what it last told about itself.
struct SpeakerState {
    std::deque<std::int16_t> buffer;
    std::optional<std::string> cell;
    std::optional<transport::VoicePosition> position;
    std::optional<float> range;
    std::uint32_t underruns = 0;
    bool priming = true;  // refilling: silent until 60 ms (or a whole callback) are buffered
};

using SpeakerTable = std::map<std::uint32_t, SpeakerState>;

// One per session, shared by the receive path and every playback stream of the session.
class Mixer final : public state::MixerStatus {
public:
    Mixer(std::shared_ptr<Guarded<state::ListenerPosition>> listener_position,
          std::shared_ptr<Guarded<std::string>> own_cell);

    std::uint32_t total_underruns() const override;
    std::uint32_t priming_speakers() const override;

    Guarded<SpeakerTable>& speakers() { return speakers_; }
    state::ListenerPosition listener_position() const { return listener_position_->get(); }
    std::string own_cell() const { return own_cell_->get(); }

private:
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position_;
    std::shared_ptr<Guarded<std::string>> own_cell_;
    Guarded<SpeakerTable> speakers_;
};

struct StereoBlock {
    std::vector<float> left;
    std::vector<float> right;
};

struct SpeakerGains {
    float left = 1.0f;
    float right = 1.0f;
};

// Full level on both sides unless both positions are known; then linear fall-off from the
// inner range (a quarter of the range, at most 350) to silence at the range, and an equal-power
// pan by the speaker's direction relative to the listener's yaw.
SpeakerGains speaker_gains(const std::optional<transport::VoicePosition>& speaker, std::optional<float> range,
                           const state::ListenerPosition& listener);

// Speakers in another cell are not heard; an unknown cell on either side lets them through.
bool in_other_cell(const std::optional<std::string>& speaker_cell, const std::string& own_cell);

// `frames` samples per side at 48 kHz, each in [-1, 1]; consumes the speakers that played.
StereoBlock mix_block(Mixer& mixer, std::size_t frames);

// The per-stream side of playback: the DownResampler for a device not at 48 kHz and the
// samples it produced that the device has not taken yet.
class PlaybackState {
public:
    // Fails with "DownResampler: {}" when the resampler for the device rate cannot be built.
    static Result<PlaybackState> create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate);

    // `frames` samples per side at the device rate.
    StereoBlock render_block(std::size_t frames);

private:
    PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down);

    std::shared_ptr<Mixer> mixer_;
    std::optional<SincResampler> down_;
    std::deque<float> left_;
    std::deque<float> right_;
    std::vector<float> interleaved_;
    std::vector<float> resampled_;
};

// The device's buffer, interleaved, in the stream's format.
using DeviceBuffer = std::variant<std::span<float>, std::span<std::int16_t>>;

// The playback callback body: copies the settings under their lock, then fills the whole
// buffer (zeros while the gate is shut or the output muted, consuming nothing). A mono device
// gets the average of both sides; channels past the second stay silent.
void on_playback_buffer(const Guarded<state::AudioSettings>& settings, PlaybackState& state,
                        const DeviceBuffer& buffer, std::size_t channels);

}  // namespace orvin::voice
