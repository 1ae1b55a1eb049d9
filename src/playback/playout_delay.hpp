#pragma once
// How long one speaker's audio waits in its buffer before it plays.
//
// Each packet's arrival is measured against the playing: how much of the speaker's audio was
// still ahead of the listener when it came (its headroom). A packet that came late had little;
// one that came after the listener ran out had less than nothing; the packet after a lost one
// is measured before the audio standing in for the lost one goes in, so that loss counts as
// lateness. The delay is kept where the latest of the last 256 packets (2.5 s of 10 ms packets)
// still finds 2.5 ms ahead of it. On a clean path that is a packet and a device period of
// buffering, on a jittery one as much as the jitter takes, and on a lossy one enough to have the
// packet after a run of lost ones in hand before the run is due, to rebuild the last of it from
// its redundancy. After loss, for ten seconds, the delay keeps a packet more in any case: a
// single loss now and then would otherwise find the listener without it.
//
// The delay changes while the speaker plays, never by letting it run out: it is lowered by
// playing slightly faster or by skipping quiet blocks, and raised by playing slightly slower,
// quiet passages much slower. A speaker who did run out waits until the packets measured since
// would find the goal ahead of them, and a packet more. A new talk spurt starts at a packet and
// the spread the last spurt's packets arrived in (the device period among it), and settles
// from there.
//
// Every call is made under the speaker table's lock: arrivals from the receive path, the rest
// from the mixing pass. Nothing allocates.
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvin::voice {

inline constexpr std::size_t headroom_records = 256;
// What a packet of audio is taken to hold: one Opus packet, 10 to 120 ms.
inline constexpr std::size_t shortest_packet = 480;
inline constexpr std::size_t longest_packet = 5760;
inline constexpr std::int64_t headroom_goal = 120;       // 2.5 ms ahead of the late packets
inline constexpr std::int64_t trim_hysteresis = 96;      // 2 ms above the goal before trimming
inline constexpr std::size_t records_before_trim = 100;  // a second of 10 ms packets
inline constexpr std::size_t loss_memory_packets = 1000;  // about ten seconds
inline constexpr std::int64_t unknown_spread = 480;      // 10 ms, for a speaker never measured
// A wait this long (500 ms) is a pause in the talk, not a late packet.
inline constexpr std::int64_t longest_stall = 24000;
// At most one sample in this many is dropped or added while the speaker is audible: a pitch
// change of 1.6 % when trimming and 6 % when stretching, which a listener barely notices.
inline constexpr std::size_t trim_speedup_divisor = 64;
inline constexpr std::size_t stretch_divisor = 16;
// A quiet block plays at up to half speed: a pause that gets longer is not heard.
inline constexpr std::size_t quiet_stretch_divisor = 2;

class PlayoutDelay {
public:
    // Receive side. A packet of `samples` arrives while `fill` samples are buffered;
    // `starts_spurt` for the first packet of a talk spurt, whose timing owes nothing to the
    // last spurt's.
    void packet_arrived(std::size_t fill, std::size_t samples, bool starts_spurt);
    // Audio standing in for missing packets is about to go in, `fill` samples being buffered:
    // the packet after them arrived now, and it is measured here.
    void gap_filled(std::size_t fill);

    // Mixer side, while the speaker waits for audio: whether it may start playing with `fill`
    // buffered and a block of `frames` to fill. One that played in this spurt and ran out waits
    // until the late packets would find the goal ahead of them again.
    bool ready(std::size_t fill, std::size_t frames) const;
    // A block of `frames` passed without the speaker.
    void waited(std::size_t frames);
    // How many buffered samples (at most `fill`) the next `frames` output samples are made of:
    // fewer stretches the audio, more trims it. `quiet`: the block at the front is quiet.
    std::size_t take_for(std::size_t frames, std::size_t fill, bool quiet);
    // While trimming, what may go at once as whole quiet blocks; and what went.
    std::size_t skippable() const;
    void skipped(std::size_t count) { shift_ -= static_cast<std::int64_t>(count); }
    // Whether the speaker should be played slower now.
    bool wants_stretch() const { return played_ && count_ > 0 && low_now() < goal(); }
    // Nothing is played for a while (the output is shut, or the stream rests): the next audio
    // plays as a new spurt would. Returns how much of the newest audio to keep for it.
    std::size_t restart();

    // The fill a new spurt starts at: a packet, the spread of the arrivals and the goal.
    std::size_t start_fill() const;
    bool loss_recent() const { return packets_since_loss_ < loss_memory_packets; }

private:
    void record(std::size_t fill);
    void new_spurt();
    void recompute();
    std::int64_t goal() const;
    std::int64_t spread() const;
    // The late packets' headroom as the speaker plays now.
    std::int64_t low_now() const { return shift_ + lowest_; }

    // Headroom of the recent packets, each less the shift at its arrival: stretching and
    // trimming since (the shift) then apply to all of them alike.
    std::array<std::int32_t, headroom_records> record_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::int64_t lowest_ = 0;
    std::int64_t high_ = 0;  // second highest record
    std::int64_t shift_ = 0;   // samples stretched less samples trimmed in this spurt
    std::int64_t waited_ = 0;  // samples the listener went without since the speaker ran out
    std::int64_t prior_spread_ = unknown_spread;
    std::int64_t packet_samples_ = shortest_packet;  // the last packet's
    std::size_t packets_since_loss_ = loss_memory_packets;
    bool measured_at_gap_ = false;  // the next packet was measured when its gap was filled
    bool played_ = false;   // the speaker played in this spurt
    bool waiting_ = false;  // ran out after playing, and waits
    bool trimming_ = false;
};

}  // namespace orvin::voice
