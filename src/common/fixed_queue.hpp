#pragma once
// A first-in first-out queue of at most `Capacity` elements in storage of its own: pushing and
// popping never allocate. It has the members a channel's buffer needs, so a channel fed from a
// thread that must not allocate can use it in place of the default deque, which allocates a
// node every few elements.
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace orvin {

template <class T, std::size_t Capacity>
class FixedQueue {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The caller keeps the size below `Capacity`, as a channel does with its own limit.
    void push_back(T value) {
        slots_[(head_ + count_) % Capacity].emplace(std::move(value));
        ++count_;
    }
    T& front() { return *slots_[head_]; }
    void pop_front() {
        slots_[head_].reset();
        head_ = (head_ + 1) % Capacity;
        --count_;
    }
    void clear() {
        while (!empty()) pop_front();
    }

private:
    std::array<std::optional<T>, Capacity> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace orvin
