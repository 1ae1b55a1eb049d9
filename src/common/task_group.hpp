#pragma once
// Long-lived tasks that one owner starts and ends: each runs until it finishes by itself or the
// owner ends the group, which asks every task still running to stop and waits, for a bounded
// time, until they have.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/as_tuple.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <list>
#include <memory>

namespace orvin {

// The tasks run on the group's executor, and the stop requests are made there: it must run one
// handler at a time (a strand, or a runtime of one thread). A task asked to stop ends at its next
// wait, which then fails or throws `operation_aborted`.
class TaskGroup {
public:
    explicit TaskGroup(boost::asio::any_io_executor executor)
        : executor_(executor), shared_(std::make_shared<Shared>(std::move(executor))) {}

    void spawn(boost::asio::awaitable<void> task) {
        auto entry = shared_->tasks.emplace(shared_->tasks.end());
        ++shared_->running;
        // The completion handler keeps the signal alive for as long as the task uses its slot.
        boost::asio::co_spawn(executor_, std::move(task),
                              boost::asio::bind_cancellation_slot(
                                  entry->signal.slot(), [shared = shared_, entry](std::exception_ptr) {
                                      entry->ended = true;
                                      if (--shared->running == 0) shared->all_ended.cancel();
                                  }));
    }

    // Asks every task still running to stop, then waits until all have ended or `grace` has
    // passed. Whether all ended.
    boost::asio::awaitable<bool> end_all(std::chrono::milliseconds grace) {
        const auto shared = shared_;
        for (auto& task : shared->tasks) {
            if (!task.ended) task.signal.emit(boost::asio::cancellation_type::terminal);
        }
        if (shared->running > 0) {
            shared->all_ended.expires_after(grace);
            co_await shared->all_ended.async_wait(boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
        }
        co_return shared->running == 0;
    }

    std::size_t running() const { return shared_->running; }

private:
    struct Task {
        boost::asio::cancellation_signal signal;
        bool ended = false;
    };
    struct Shared {
        explicit Shared(boost::asio::any_io_executor executor) : all_ended(std::move(executor)) {}
        std::list<Task> tasks;  // a list: each slot stays where its task was given it
        std::size_t running = 0;
        boost::asio::steady_timer all_ended;  // its wait ends early when the last task does
    };

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvin
