// Closing on exit during the runtime's teardown: tasks that a shut-down strand abandons are
// destroyed inside the close that abandoned them, and their own close of the same channel must
// not wait for that close to finish.
#include "common/lifetime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvin {
namespace {
namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

// Waits on `waits_on` and closes `closes` however it ends.
asio::awaitable<void> wait_then_close(std::shared_ptr<Channel> waits_on, std::shared_ptr<Channel> closes,
                                      std::shared_ptr<RunningCount> running) {
    const RunningCount::Presence presence(*running);
    const CloseOnExit closes_on_exit(closes);
    co_await waits_on->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

// As between the encoder and the voice sender: both close the frames, the first waits on its
// input, the second on the frames. When the runtime is torn down, the input is closed from a
// handler the strand abandons; each task is then destroyed inline, inside the close before it.
TEST(CloseOnExit, TasksDestroyedInsideTheCloseOfTheirOwnChannelDoNotWaitForIt) {
    auto running = std::make_shared<RunningCount>();
    {
        asio::io_context io(1);
        auto input = std::make_shared<Channel>(io, 1);
        auto frames = std::make_shared<Channel>(io, 1);
        auto strand = asio::make_strand(io);
        asio::co_spawn(strand, wait_then_close(input, frames, running), asio::detached);
        asio::co_spawn(strand, wait_then_close(frames, frames, running), asio::detached);
        io.poll();
        ASSERT_EQ(running->now(), 2u);
        const auto closes_input = std::make_shared<CloseOnExit<Channel>>(input);
        asio::post(strand, [closes_input] {});
        io.stop();
    }  // teardown: the strand's service goes first and drops the handler above
    EXPECT_EQ(running->now(), 0u);
}

}  // namespace
}  // namespace orvin
