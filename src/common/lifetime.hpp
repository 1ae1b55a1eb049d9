#pragma once
// Small RAII helpers for task lifetimes: a task closes what it owns however it ends (return,
// abort or exception), and long-lived task kinds keep a count of how many are running.
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace orvin {

// Closes a channel or queue (anything with close()) when it goes out of scope.
template <class Closable>
class CloseOnExit {
public:
    explicit CloseOnExit(std::shared_ptr<Closable> target) : target_(std::move(target)) {}
    ~CloseOnExit() {
        if (target_) target_->close();
    }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    std::shared_ptr<Closable> target_;
};

// How many tasks of one kind are running now; each holds a Presence while it runs.
class RunningCount {
public:
    class Presence {
    public:
        explicit Presence(RunningCount& count) : count_(&count) { count_->running_.fetch_add(1); }
        ~Presence() { count_->running_.fetch_sub(1); }
        Presence(const Presence&) = delete;
        Presence& operator=(const Presence&) = delete;

    private:
        RunningCount* count_;
    };

    std::size_t now() const { return running_.load(); }

private:
    std::atomic<std::size_t> running_{0};
};

}  // namespace orvin
