#pragma once
// Work that blocks (opening sound devices, reading and writing files) runs on an executor of its
// own, so the runtime's one thread keeps serving the network and the audio hand-offs meanwhile.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace orvin {

// Runs `work` on `blocking` and resumes the caller on its own executor with the result.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_blocking(boost::asio::any_io_executor blocking, Work work) {
    using Result = std::invoke_result_t<Work>;
    co_return co_await boost::asio::co_spawn(
        blocking, [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); },
        boost::asio::use_awaitable);
}

}  // namespace orvin
