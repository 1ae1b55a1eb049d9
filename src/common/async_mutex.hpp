#pragma once
// A value behind an asynchronous lock: a waiting coroutine yields to the runtime instead of
// blocking its thread. The lock is a one-slot channel: sending takes the slot, receiving frees it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace orvin {

template <class T>
class AsyncMutex {
    using Slot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr) owner_->release();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        AsyncMutex* owner_;
    };

    template <class Executor>
    AsyncMutex(const Executor& executor, T value) : slot_(executor, 1), value_(std::move(value)) {}

    boost::asio::awaitable<Guard> lock() {
        co_await slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
        co_return Guard(this);
    }

private:
    void release() { slot_.try_receive([](boost::system::error_code) {}); }

    Slot slot_;
    T value_;
};

}  // namespace orvin
