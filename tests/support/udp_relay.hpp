#pragma once
// A loopback relay in front of murmurd. The bridge sends its voice datagrams to the peer address
// of its control connection, so the relay carries both: TCP and UDP on one port number, each
// forwarded to the same port number on the target. Cutting it drops UDP only, which is how a
// test makes the voice path fail while the control connection stays up.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace orvin::test {

// A TCP listener and a UDP socket bound to the same free port on 127.0.0.1.
struct SamePortSockets {
    boost::asio::ip::tcp::acceptor tcp;
    boost::asio::ip::udp::socket udp;
};
SamePortSockets bind_same_port(boost::asio::io_context& io);

class UdpRelay {
public:
    // Forwards to 127.0.0.1:target_port (TCP and UDP).
    explicit UdpRelay(std::uint16_t target_port);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::uint16_t port() const { return port_; }

    // While cut, datagrams in both directions are dropped; TCP keeps flowing.
    void cut(bool on) { cut_ = on; }
    // Drops the next `count` datagrams towards the client, as a long burst of loss would.
    void drop_to_client(std::uint64_t count) { drop_to_client_ = count; }

    // A poor link towards the client: each datagram is lost with probability `loss`, together
    // with the `burst - 1` after it, and the others are held for a random time between 0 and
    // twice `jitter` (so they also come out of order).
    void impair_to_client(double loss, std::chrono::microseconds jitter, std::uint64_t burst = 1) {
        loss_to_client_ = loss;
        jitter_to_client_us_ = jitter.count();
        burst_to_client_ = burst;
    }
    // One datagram in every `n` towards the client is lost (0: none), so no two in a row.
    void drop_one_in_to_client(std::uint64_t n) { one_in_to_client_ = n; }
    // Each datagram towards the target is lost with probability `loss`.
    void impair_to_target(double loss) { loss_to_target_ = loss; }
    // Counted as each datagram is passed on, before it can arrive.
    std::uint64_t forwarded_to_target() const { return to_target_; }
    std::uint64_t forwarded_to_client() const { return to_client_; }
    std::uint64_t dropped() const { return dropped_; }
    // Bytes carried towards the target (the upstream of one client), for wire-cost figures.
    std::uint64_t udp_bytes_to_target() const { return udp_bytes_to_target_; }
    std::uint64_t tcp_bytes_to_target() const { return tcp_bytes_to_target_; }
    std::uint64_t tcp_bytes_to_client() const { return tcp_bytes_to_client_; }

private:
    boost::asio::awaitable<void> from_clients();
    boost::asio::awaitable<void> from_target();
    boost::asio::awaitable<void> accept_streams();
    boost::asio::awaitable<void> send_to_client_later(std::vector<char> datagram, std::chrono::microseconds delay);
    // Whether the next datagram to the client is lost, and how long it is held otherwise.
    bool impairment_drops();
    bool chance(double probability);
    std::chrono::microseconds impairment_delay();

    boost::asio::io_context io_;
    SamePortSockets listen_;
    boost::asio::ip::udp::socket upstream_;
    boost::asio::ip::udp::endpoint last_client_;
    std::uint16_t target_port_;
    std::uint16_t port_;
    std::atomic<bool> cut_{false};
    std::atomic<std::uint64_t> drop_to_client_{0};
    std::atomic<double> loss_to_client_{0.0};
    std::atomic<std::int64_t> jitter_to_client_us_{0};
    std::atomic<std::uint64_t> burst_to_client_{1};
    std::atomic<std::uint64_t> one_in_to_client_{0};
    std::atomic<double> loss_to_target_{0.0};
    std::uint64_t burst_left_ = 0;       // used on the relay's thread only
    std::uint64_t since_one_in_ = 0;
    std::mt19937 random_{20261215};  // fixed: runs see the same pattern
    std::atomic<std::uint64_t> to_target_{0};
    std::atomic<std::uint64_t> to_client_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> udp_bytes_to_target_{0};
    std::atomic<std::uint64_t> tcp_bytes_to_target_{0};
    std::atomic<std::uint64_t> tcp_bytes_to_client_{0};
    std::jthread thread_;
};

}  // namespace orvin::test
