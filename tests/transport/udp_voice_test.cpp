// The UDP path of a connection against a plain loopback socket that stands in for the server.
#include "transport/udp_voice.hpp"
#include "platform/udp_socket.hpp"
#include "support/log_capture.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace orvin::transport {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A path toward `server` with a fixed key, whose received voice goes nowhere.
Result<std::shared_ptr<UdpVoiceHandle>> open_test_path(asio::io_context& io, const asio::ip::udp::endpoint& server) {
    const Block128 key{1};
    const Block128 nonce{2};
    return open_udp_voice(io.get_executor(), server, key, nonce, nonce,
                          [](ArrivingVoice) -> asio::awaitable<bool> { co_return true; });
}

// Closing the path ends its send, receive and ping tasks then and there: nothing of it stays on
// the runtime, also while the ping task waits for its next ping.
TEST(UdpVoice, CloseEndsEveryTaskOfThePath) {
    asio::io_context io;
    asio::ip::udp::socket server(io, {asio::ip::address_v4::loopback(), 0});
    auto handle = open_test_path(io, server.local_endpoint());
    ASSERT_TRUE(handle) << handle.error().chain_text();
    io.run_for(100ms);  // the first ping has gone; the next is a second away
    ASSERT_GT(server.available(), 0u) << "no ping reached the server";

    (*handle)->close();
    io.run_for(500ms);
    EXPECT_TRUE(io.stopped()) << "the path still had work on the runtime after its close";
}

// A server that takes no UDP answers every ping with "port unreachable". The path goes on
// receiving without a failed receive (Windows would report each one unless told not to).
TEST(UdpVoice, AServerThatTakesNoUdpFailsNoReceive) {
    test::LogCapture logs;
    asio::io_context io;
    asio::ip::udp::endpoint nobody;
    {
        asio::ip::udp::socket probe(io, {asio::ip::address_v4::loopback(), 0});
        EXPECT_FALSE(platform::stop_unreachable_reports(probe));
        nobody = probe.local_endpoint();
    }
    auto handle = open_test_path(io, nobody);
    ASSERT_TRUE(handle) << handle.error().chain_text();
    io.run_for(1200ms);  // two pings, each answered by the loopback's "port unreachable"
    EXPECT_EQ(logs.count("[udp-voice] recv failed"), 0u) << logs.text();
    (*handle)->close();
    io.run_for(100ms);
}

}  // namespace
}  // namespace orvin::transport
