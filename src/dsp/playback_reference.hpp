#pragma once
// What the speakers play, for the echo canceller: each playback callback writes the final mix of
// its block at 48 kHz, as it goes on to the device, and the capture processor reads what came
// since its last look. The ring is made once and holds the newest 1.4 s; writing never waits and
// allocates nothing. A writer that finds another one writing (two streams overlap for a moment
// while the output device is switched) leaves its block out. A reader that fell further behind
// than the ring holds finds the oldest part overwritten and is told where what it got starts.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace orvin::voice {

class PlaybackReference {
public:
    static constexpr std::size_t capacity = std::size_t{1} << 16;
    // Writes are published in pieces of at most this many samples, so a reader knows how much of
    // the ring a write in progress may be changing.
    static constexpr std::size_t piece = 4096;

    // From a playback callback: one block, its two sides averaged to mono (-1..1).
    void write(std::span<const float> left, std::span<const float> right);

    // Samples written since the reference was made.
    std::uint64_t written() const { return written_.load(std::memory_order_acquire); }

    struct Copied {
        std::uint64_t from = 0;  // the position of the first sample copied
        std::size_t count = 0;
    };
    // Copies what was written from position `from` on, as much as fits `into`; what was overwritten
    // meanwhile is left out, so the copy may start later than asked.
    Copied read(std::uint64_t from, std::span<std::int16_t> into) const;

private:
    std::array<std::atomic<std::int16_t>, capacity> samples_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic_flag writing_;
};

}  // namespace orvin::voice
