#pragma once
// A speaker's unplayed 48 kHz samples: a ring of fixed capacity, allocated once, so that neither
// the receive path nor the playback callback allocates while a speaker talks. Pushing beyond
// the capacity drops the oldest samples.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvin::voice {

class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : samples_(capacity) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return samples_.size(); }

    // The i-th oldest sample. Every sample of every speaker is read through here while playing,
    // so the wrap is a comparison rather than a division.
    std::int16_t operator[](std::size_t i) const { return samples_[wrapped(head_ + i)]; }

    void push(std::span<const std::int16_t> incoming) {
        if (incoming.size() > capacity()) incoming = incoming.last(capacity());
        if (size_ + incoming.size() > capacity()) drop_front(size_ + incoming.size() - capacity());
        const std::size_t tail = wrapped(head_ + size_);
        const std::size_t before_end = std::min(incoming.size(), capacity() - tail);
        std::copy_n(incoming.begin(), before_end, samples_.begin() + static_cast<std::ptrdiff_t>(tail));
        std::copy(incoming.begin() + static_cast<std::ptrdiff_t>(before_end), incoming.end(), samples_.begin());
        size_ += incoming.size();
    }
    void drop_front(std::size_t count) {
        count = std::min(count, size_);
        head_ = size_ == count ? 0 : wrapped(head_ + count);
        size_ -= count;
    }
    void keep_newest(std::size_t count) { drop_front(size_ > count ? size_ - count : 0); }

private:
    // The head plus an offset of at most the capacity, taken round to the start: one subtraction
    // is enough, since the head is always below the capacity.
    std::size_t wrapped(std::size_t index) const { return index < capacity() ? index : index - capacity(); }

    std::vector<std::int16_t> samples_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace orvin::voice
