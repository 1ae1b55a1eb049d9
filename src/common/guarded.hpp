#pragma once
// A value behind a short blocking lock: held only to copy in or out, never across a wait.
#include <mutex>
#include <utility>

namespace orvin {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        const std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Runs `f` on the value under the lock; `f` must not wait.
    template <class F>
    decltype(auto) with(F&& f) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    template <class F>
    decltype(auto) with(F&& f) const {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // For the few places that nest locks in a fixed order.
    std::unique_lock<std::mutex> lock_for_nesting() const { return std::unique_lock(mutex_); }
    T& value_while_locked() { return value_; }
    const T& value_while_locked() const { return value_; }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace orvin
