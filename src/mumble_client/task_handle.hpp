#pragma once
// A spawned task that can be aborted: abort() cancels the operation it is waiting on, and the
// task ends there.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <memory>

namespace orvin::mumble_client {

class TaskHandle {
public:
    // Runs `task` on `executor`, which must be a strand: the cancellation signal is only
    // touched there.
    static TaskHandle spawn(const boost::asio::strand<boost::asio::any_io_executor>& executor,
                            boost::asio::awaitable<void> task) {
        TaskHandle handle(executor);
        // The completion handler keeps the signal alive for as long as the task uses its slot,
        // also when the handle itself is dropped without aborting.
        auto& signal = *handle.signal_;
        boost::asio::co_spawn(executor, std::move(task),
                              boost::asio::bind_cancellation_slot(
                                  signal.slot(), [keep = handle.signal_](std::exception_ptr) {}));
        return handle;
    }

    ~TaskHandle() { release(); }
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            release();
            executor_ = std::move(other.executor_);
            signal_ = std::move(other.signal_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;

    void abort() const {
        boost::asio::post(executor_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
    }

private:
    explicit TaskHandle(boost::asio::strand<boost::asio::any_io_executor> executor)
        : executor_(std::move(executor)), signal_(std::make_shared<boost::asio::cancellation_signal>()) {}

    // The signal holds the task's cancellation handler, which the task's completion touches on
    // the strand: its last reference is dropped there too, never on the owner's thread.
    void release() {
        if (signal_) boost::asio::post(executor_, [signal = std::move(signal_)] {});
    }

    boost::asio::strand<boost::asio::any_io_executor> executor_;
    std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

}  // namespace orvin::mumble_client
