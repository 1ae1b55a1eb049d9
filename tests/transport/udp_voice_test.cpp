// The UDP path of a connection against a plain loopback socket that stands in for the server.
#include "transport/udp_voice.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace orvin::transport {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Closing the path ends its send, receive and ping tasks then and there: nothing of it stays on
// the runtime, also while the ping task waits for its next ping.
TEST(UdpVoice, CloseEndsEveryTaskOfThePath) {
    asio::io_context io;
    asio::ip::udp::socket server(io, {asio::ip::address_v4::loopback(), 0});
    const Block128 key{1};
    const Block128 nonce{2};
    auto handle = open_udp_voice(io.get_executor(), server.local_endpoint(), key, nonce, nonce,
                                 [](VoicePacket) -> asio::awaitable<bool> { co_return true; });
    ASSERT_TRUE(handle) << handle.error().chain_text();
    io.run_for(100ms);  // the first ping has gone; the next is a second away
    ASSERT_GT(server.available(), 0u) << "no ping reached the server";

    (*handle)->close();
    io.run_for(500ms);
    EXPECT_TRUE(io.stopped()) << "the path still had work on the runtime after its close";
}

}  // namespace
}  // namespace orvin::transport
