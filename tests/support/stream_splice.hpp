#pragma once
// Carries a TCP connection on to another address, byte for byte both ways, as relays and
// forwarders in front of the real servers do.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>

namespace orvin::test {

struct SpliceCounters {
    std::atomic<std::uint64_t>* to_target = nullptr;
    std::atomic<std::uint64_t>* to_client = nullptr;
};

// Connects to `target` and copies both directions until either side ends, then closes both.
// A target that is not there closes the client at once.
boost::asio::awaitable<void> splice(boost::asio::ip::tcp::socket client, boost::asio::ip::tcp::endpoint target,
                                    SpliceCounters counters = {});

}  // namespace orvin::test
