#include "dsp/playback_reference.hpp"

#include "dsp/samples.hpp"

#include <algorithm>

namespace orvin::voice {
namespace {

constexpr std::size_t slot(std::uint64_t position) { return position & (PlaybackReference::capacity - 1); }

}  // namespace

void PlaybackReference::write(std::span<const float> left, std::span<const float> right) {
    if (writing_.test_and_set(std::memory_order_acquire)) return;
    const std::size_t count = std::min(left.size(), right.size());
    std::uint64_t position = written_.load(std::memory_order_relaxed);
    for (std::size_t done = 0; done < count;) {
        const std::size_t end = std::min(count, done + piece);
        // A reader that sees any sample of this piece sees the end published before it.
        std::atomic_thread_fence(std::memory_order_release);
        for (; done < end; ++done, ++position) {
            samples_[slot(position)].store(float_to_i16(0.5 * (double{left[done]} + double{right[done]})),
                                           std::memory_order_relaxed);
        }
        written_.store(position, std::memory_order_release);
    }
    writing_.clear(std::memory_order_release);
}

PlaybackReference::Copied PlaybackReference::read(std::uint64_t from, std::span<std::int16_t> into) const {
    const std::uint64_t end = written();
    // What is older than a ring's length before the end is gone already.
    from = std::max(from, end > capacity - piece ? end - (capacity - piece) : 0);
    if (from >= end) return {end, 0};
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end - from, into.size()));
    for (std::size_t i = 0; i < count; ++i) into[i] = samples_[slot(from + i)].load(std::memory_order_relaxed);
    // A writer that went on meanwhile may have overwritten the oldest samples of the copy, up to
    // a piece beyond what it had published: those are left out.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t now = written();
    const std::uint64_t intact = now + piece > capacity ? now + piece - capacity : 0;
    if (intact <= from) return {from, count};
    const std::uint64_t skipped = intact - from;
    if (skipped >= count) return {from + count, 0};
    std::copy(into.begin() + static_cast<std::ptrdiff_t>(skipped), into.begin() + static_cast<std::ptrdiff_t>(count),
              into.begin());
    return {from + skipped, count - static_cast<std::size_t>(skipped)};
}

}  // namespace orvin::voice
