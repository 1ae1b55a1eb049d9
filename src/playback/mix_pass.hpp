#pragma once
// One mixing pass: every ready speaker of the table as the listener hears it (speaker_mix:
// distance, direction, cell, the listener's volume and mute, occlusion, the party's radio), in
// that speaker's colour, each at the delay its playout keeps, summed at 48 kHz.
#include "playback/mixer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvin::voice {

inline constexpr std::int32_t quiet_peak = 328;  // about -40 dBFS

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

}  // namespace orvin::voice
