#pragma once
// The spatial renderer: where a speaker's mono voice, after every factor of speaker_mix, becomes
// the listener's stereo. One kind is chosen per listener for a whole pass: the stereo pan of
// speaker_mix's gains, or binaural rendering, which hears a positioned speaker through the
// measured responses of its direction at the level the pan would give it (the same distance
// fall-off and volume). Party voice and speakers without a position stay centred as the pan
// has them, and so does a speaker whose binaural state is not ready yet.
#include "state/bridge_state.hpp"
#include "playback/binaural.hpp"
#include "playback/speaker_mix.hpp"
#include "transport/voice_packet.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace orvin::voice {

// What a speaker keeps for binaural rendering, made off the sound thread (voice_receive) once
// the listener has a set. A copy (of a speaker's figures, say) starts without it.
struct SpeakerSpatial {
    SpeakerSpatial() = default;
    SpeakerSpatial(const SpeakerSpatial&) {}
    SpeakerSpatial& operator=(const SpeakerSpatial&) { return *this = SpeakerSpatial(); }
    SpeakerSpatial(SpeakerSpatial&&) = default;
    SpeakerSpatial& operator=(SpeakerSpatial&&) = default;
    ~SpeakerSpatial() = default;

    BinauralVoicePtr binaural;
    std::uint64_t binaural_pass = 0;  // the pass that last rendered it binaurally
};

// A positioned speaker's direction as the listener faces; none for party voice, without both
// positions, or at the listener's own spot.
std::optional<VoiceDirection> voice_direction(VoiceStream stream, const std::optional<transport::VoicePosition>& speaker,
                                              const state::ListenerPosition& listener);

class SpatialRenderer {
public:
    // The stereo pan.
    SpatialRenderer() = default;
    // Binaural through `set` in mixing pass `pass` (counted from 1), summed on `bus`, which the
    // pass has begun: a speaker not rendered so in the pass before starts afresh.
    SpatialRenderer(const HrirSet& set, std::uint64_t pass, BinauralBus& bus) : set_(&set), pass_(pass), bus_(&bus) {}

    bool binaural() const { return set_ != nullptr; }

    // Adds `voice`, the whole pass, into `out` (the pan), or onto the bus.
    void place(SpeakerSpatial& spatial, std::span<const float> voice, const SpeakerGains& gains,
               const std::optional<VoiceDirection>& direction, const StereoSpans& out) const;
    // Adds what went onto the bus into `out`, once every speaker of the pass is placed.
    void finish(const StereoSpans& out) const;

private:
    const HrirSet* set_ = nullptr;
    std::uint64_t pass_ = 0;
    BinauralBus* bus_ = nullptr;
};

}  // namespace orvin::voice
