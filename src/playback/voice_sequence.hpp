#pragma once
// Where a speaker's packets belong in its talk spurt, by sequence number. A sequence number
// counts 10 ms frames, so a packet of 20 ms moves it by 2: the next expected number is the
// last one plus the frames that packet held.
//
// Datagrams overtake each other on a jittery path. A packet that arrives ahead of a missing
// one is held back until the missing one comes, so both play in order. The gap is concealed
// once a packet sent 40 ms after it has arrived (the missing one is then lost, not late), once
// the listener is about to run out of this speaker's audio (waiting longer would cost an
// underrun, and with it delay for the rest of the spurt: the receiver also checks this between
// packets), or when the spurt ends. Holding
// costs nothing while no packet is missing.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvin::voice {

inline constexpr std::uint64_t max_concealed_frames = 5;
// A step back further than this (1 s) is a sender that started counting afresh, not a late packet.
inline constexpr std::uint64_t restart_backward_frames = 100;
// How far past a missing frame a packet must have been sent before the frame counts as lost.
inline constexpr std::uint64_t reorder_frames = 4;

// A packet that is due now, after `concealed_frames` 10 ms frames nobody received;
// `starts_spurt` when it begins a talk spurt (or a sender counting afresh).
struct Playout {
    std::uint64_t concealed_frames = 0;
    std::vector<std::uint8_t> packet;
    bool starts_spurt = false;
};

class SpeakerSequence {
public:
    // The packet `seq` holding `frames` 10 ms frames (at least 1 is counted); `running_short`
    // when the listener has little of this speaker's audio left. Returns the packets now due, in
    // order: none while it waits for a missing one, several once that arrives. A late or
    // repeated packet is dropped; a gap of up to five frames is concealed, a longer one starts a
    // new spurt.
    std::vector<Playout> arrive(std::uint64_t seq, std::uint64_t frames, std::vector<std::uint8_t> packet,
                                bool running_short);
    // The spurt ended: whatever was held is due now, and the next packet starts afresh.
    std::vector<Playout> end_spurt();
    // Whether a packet is held back for a missing one.
    bool waiting() const { return !held_.empty(); }
    // The listener cannot wait any longer: the missing frames are concealed and whatever was
    // held is due now; the spurt goes on.
    std::vector<Playout> stop_waiting();

private:
    struct Held {
        std::uint64_t frames;
        std::vector<std::uint8_t> packet;
    };

    // The sequence number after everything received so far.
    std::uint64_t frontier() const;
    // A packet already held starts at or covers `seq`.
    bool inside_held(std::uint64_t seq) const;
    void play(std::uint64_t seq, Held held, std::uint64_t concealed, std::vector<Playout>& due, bool starts_spurt = false);
    // Plays held packets while they follow on, or while the gap before them counts as lost;
    // `give_up` counts every gap as lost and plays all of them.
    void release(std::vector<Playout>& due, bool give_up);

    std::optional<std::uint64_t> next_;
    std::map<std::uint64_t, Held> held_;
};

}  // namespace orvin::voice
