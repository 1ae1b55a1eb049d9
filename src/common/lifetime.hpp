#pragma once
// Small RAII helpers for task lifetimes: a task closes what it owns however it ends (return,
// abort or exception), and long-lived task kinds keep a count of how many are running.
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace orvin {

// Marks, on this thread, the targets whose close is under way. When the runtime is torn down, a
// close can destroy the tasks it abandons inline (a shut-down strand drops their handlers at once),
// and a task's own close of that same target would then wait for the close around it.
class ClosingNow {
public:
    explicit ClosingNow(const void* target) : target_(target), outer_(innermost_) { innermost_ = this; }
    ~ClosingNow() { innermost_ = outer_; }
    ClosingNow(const ClosingNow&) = delete;
    ClosingNow& operator=(const ClosingNow&) = delete;

    static bool covers(const void* target) {
        for (const ClosingNow* mark = innermost_; mark != nullptr; mark = mark->outer_) {
            if (mark->target_ == target) return true;
        }
        return false;
    }

private:
    const void* target_;
    ClosingNow* outer_;
    static inline thread_local ClosingNow* innermost_ = nullptr;
};

// Closes a channel or queue (anything with close()) when it goes out of scope, unless this thread
// is closing it already.
template <class Closable>
class CloseOnExit {
public:
    explicit CloseOnExit(std::shared_ptr<Closable> target) : target_(std::move(target)) {}
    ~CloseOnExit() {
        if (!target_ || ClosingNow::covers(target_.get())) return;
        const ClosingNow mark(target_.get());
        target_->close();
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
