// A speaker's packets in any order, repeated, with any sequence numbers and lengths a peer
// may send. Every packet plays at most once, no more than five frames are concealed before
// one, and once the spurt ends nothing stays held back.
#include "playback/voice_sequence.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

using namespace orvin::voice;

struct Tally {
    std::set<std::uint32_t> played;

    void check(const std::vector<Playout>& due) {
        for (const auto& next : due) {
            if (next.concealed_frames > max_concealed_frames || next.packet.size() != sizeof(std::uint32_t)) std::abort();
            std::uint32_t id = 0;
            std::memcpy(&id, next.packet.data(), sizeof id);
            if (!played.insert(id).second) std::abort();
        }
    }
};

}  // namespace

// Three bytes per step: what happens (0xFF ends the spurt; the top bit jumps to the far end of
// the number range; the low bit says the listener runs short), a signed step of the sequence
// number, and the packet's length in frames.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SpeakerSequence sequence;
    Tally tally;
    std::uint64_t seq = 1000;
    std::uint32_t sent = 0;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const std::uint8_t what = data[i];
        if (what == 0xFF) {
            tally.check(sequence.end_spurt());
            continue;
        }
        if ((what & 0x80) != 0) {
            seq = std::numeric_limits<std::uint64_t>::max() - data[i + 1];
        } else {
            seq += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(data[i + 1])));
        }
        std::vector<std::uint8_t> packet(sizeof sent);
        std::memcpy(packet.data(), &sent, sizeof sent);
        ++sent;
        tally.check(sequence.arrive(seq, data[i + 2] % 13, std::move(packet), (what & 1) != 0));
    }
    tally.check(sequence.end_spurt());
    // Nothing is held any more: a packet now starts afresh and plays at once.
    std::vector<std::uint8_t> last(sizeof sent);
    std::memcpy(last.data(), &sent, sizeof sent);
    if (sequence.arrive(seq, 1, std::move(last), false).size() != 1) std::abort();
    return 0;
}
