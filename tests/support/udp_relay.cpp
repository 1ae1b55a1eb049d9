/*
 * Passes UDP datagrams and TCP streams between clients and a target on loopback, losing or holding
 * datagrams on request. One coroutine reads datagrams from clients, one reads those from the
 * target and one accepts TCP connections. They run on a single thread, so the random generator and
 * the last client's address need no lock, while the settings and counters a test touches are
 * atomic.
 */
#include "support/udp_relay.hpp"

#include "support/stream_splice.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orvin::test {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Errors arrive as values, so a failed operation does not throw and end the loop awaiting it.
constexpr auto try_await = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Port 0 lets the system pick a TCP port, then UDP tries the same number. If that is taken, both
// sockets close and the next round picks again.
SamePortSockets bind_same_port(asio::io_context& io) {
    const auto loopback = asio::ip::address_v4::loopback();
    for (int attempt = 0; attempt < 100; ++attempt) {
        tcp::acceptor acceptor(io, {loopback, 0});
        udp::socket socket(io, udp::v4());
        boost::system::error_code taken;
        socket.bind({loopback, acceptor.local_endpoint().port()}, taken);
        if (!taken) return {std::move(acceptor), std::move(socket)};
    }
    throw std::runtime_error("no loopback port is free for both TCP and UDP");
}

UdpRelay::UdpRelay(std::uint16_t target_port)
    : listen_(bind_same_port(io_)), upstream_(io_, udp::v4()), target_port_(target_port),
      port_(listen_.tcp.local_endpoint().port()) {
    // One upstream socket for all clients: murmurd sees the relay as one address, as behind a NAT.
    upstream_.connect({asio::ip::address_v4::loopback(), target_port_});
    asio::co_spawn(io_, from_clients(), asio::detached);
    asio::co_spawn(io_, from_target(), asio::detached);
    asio::co_spawn(io_, accept_streams(), asio::detached);
    thread_ = std::jthread([this] { io_.run(); });
}

// The loops do not finish by themselves, so run() needs the stop to return. thread_ is declared
// last and is therefore joined before the sockets and io_ are destroyed.
UdpRelay::~UdpRelay() { io_.stop(); }

asio::awaitable<void> UdpRelay::from_clients() {
    std::array<char, 2048> datagram;
    udp::endpoint sender;
    for (;;) {
        const auto [error, n] = co_await listen_.udp.async_receive_from(asio::buffer(datagram), sender, try_await);
        if (error) continue;
        // Set before the loss check: even a dropped datagram moves the address that replies go to.
        last_client_ = sender;
        if (cut_ || chance(loss_to_target_)) {
            ++dropped_;
            continue;
        }
        // Counted first, so a test that sees the datagram arrive also sees it counted. A refused
        // send (target down, e.g. during a restart) is then lost like any datagram.
        ++to_target_;
        udp_bytes_to_target_ += n;
        co_await upstream_.async_send(asio::buffer(datagram, n), try_await);
    }
}

namespace {

// Counts a drop off `remaining`; false once nothing is left to drop.
bool take_one_to_drop(std::atomic<std::uint64_t>& remaining) {
    // A failed exchange reloads `left`, so a count the test sets meanwhile is not overwritten. On
    // success `left` keeps the old value: a count of 2 gives true, true, false.
    std::uint64_t left = remaining.load();
    while (left > 0 && !remaining.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

}  // namespace

asio::awaitable<void> UdpRelay::from_target() {
    std::array<char, 2048> datagram;
    for (;;) {
        // Errors here are ICMP refusals reported on the connected socket while the target is down.
        const auto [error, n] = co_await upstream_.async_receive(asio::buffer(datagram), try_await);
        if (error) continue;
        // The order matters: while cut, or before a client has been heard (port 0), neither the
        // drop count nor the random pattern is used up.
        if (cut_ || last_client_.port() == 0 || take_one_to_drop(drop_to_client_) || impairment_drops()) {
            ++dropped_;
            continue;
        }
        ++to_client_;
        if (const auto delay = impairment_delay(); delay.count() > 0) {
            // Held in a coroutine of its own with a copy of the bytes, since this loop goes on to
            // reuse the buffer.
            asio::co_spawn(io_, send_to_client_later({datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(n)}, delay),
                           asio::detached);
            continue;
        }
        co_await listen_.udp.async_send_to(asio::buffer(datagram, n), last_client_, try_await);
    }
}

bool UdpRelay::chance(double probability) {
    return probability > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < probability;
}

// The one-in-n counter comes first, then a burst under way, then a fresh random loss. With n at 4
// the counter takes the fourth datagram and starts again.
bool UdpRelay::impairment_drops() {
    if (const std::uint64_t one_in = one_in_to_client_; one_in > 0 && ++since_one_in_ >= one_in) {
        since_one_in_ = 0;
        return true;
    }
    if (burst_left_ > 0) {
        --burst_left_;
        return true;
    }
    if (!chance(loss_to_client_)) return false;
    // This datagram is the first of the burst, so a burst of 3 leaves 2 to lose. The floor of 1
    // keeps a burst of 0 from wrapping round to a huge count.
    burst_left_ = std::max<std::uint64_t>(burst_to_client_, 1) - 1;
    return true;
}

std::chrono::microseconds UdpRelay::impairment_delay() {
    const std::int64_t jitter = jitter_to_client_us_;
    if (jitter <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, 2 * jitter)(random_));
}

asio::awaitable<void> UdpRelay::send_to_client_later(std::vector<char> datagram, std::chrono::microseconds delay) {
    asio::steady_timer timer(io_, delay);
    co_await timer.async_wait(try_await);
    co_await listen_.udp.async_send_to(asio::buffer(datagram), last_client_, try_await);
}

asio::awaitable<void> UdpRelay::accept_streams() {
    for (;;) {
        auto [error, client] = co_await listen_.tcp.async_accept(try_await);
        if (error) continue;
        asio::co_spawn(io_,
                       splice(std::move(client), {asio::ip::address_v4::loopback(), target_port_},
                              {&tcp_bytes_to_target_, &tcp_bytes_to_client_}),
                       asio::detached);
    }
}

}  // namespace orvin::test
