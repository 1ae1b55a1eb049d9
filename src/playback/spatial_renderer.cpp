/*
 * Turns a speaker's position into a direction, then sends the voice either straight into the
 * stereo output or onto the shared binaural bus. The pass number kept with each speaker tells
 * whether its binaural rendering runs on unbroken. Finishing comes after the last speaker is
 * placed, as only then does the bus hold the whole pass.
 */
#include "playback/spatial_renderer.hpp"

#include "state/listener_view.hpp"

#include <cmath>

namespace orvin::voice {
namespace {

constexpr double no_direction_within = 0.0001;

void pan(std::span<const float> voice, const SpeakerGains& gains, const StereoSpans& out) {
    for (std::size_t i = 0; i < voice.size(); ++i) {
        out.left[i] += gains.left * voice[i];
        out.right[i] += gains.right * voice[i];
    }
}

}  // namespace

std::optional<VoiceDirection> voice_direction(VoiceStream stream, const std::optional<transport::VoicePosition>& speaker,
                                              const state::ListenerPosition& listener) {
    if (stream != VoiceStream::positional || !speaker || !listener.valid) return std::nullopt;
    const state::ListenerView view = state::view_from(listener, speaker->x, speaker->y, speaker->z);
    if (view.distance < no_direction_within) return std::nullopt;
    const double up = double{speaker->z} - double{listener.z};
    return VoiceDirection{static_cast<float>(view.ahead / view.distance), static_cast<float>(-view.right / view.distance),
                          static_cast<float>(up / view.distance)};
}

void SpatialRenderer::place(SpeakerSpatial& spatial, std::span<const float> voice, const SpeakerGains& gains,
                            const std::optional<VoiceDirection>& direction, const StereoSpans& out) const {
    if (!set_ || !direction || !spatial.binaural) {
        // Zero stands for not rendered binaurally last time, so the next binaural pass starts
        // afresh whatever its number.
        spatial.binaural_pass = 0;
        pan(voice, gains, out);
        return;
    }
    // The pan's gains share its level by equal power: their length is the fall-off times the volume.
    const auto level = static_cast<float>(std::hypot(gains.left, gains.right));
    // A voice last rendered in pass 7 carries on in pass 8 but starts afresh in pass 9. The zero
    // test is needed because 0 + 1 would otherwise look unbroken in pass 1.
    const bool fresh = spatial.binaural_pass == 0 || spatial.binaural_pass + 1 != pass_;
    bus_->add(*set_, *spatial.binaural, voice, level, *direction, fresh);
    spatial.binaural_pass = pass_;
}

void SpatialRenderer::finish(const StereoSpans& out) const {
    if (bus_) bus_->finish(out);
}

}  // namespace orvin::voice
