/*
 * Relays a TCP connection to another endpoint with two coroutines, one per direction, over a
 * shared pair of sockets. splice() connects first, then moves both sockets into the pair, spawns
 * the pumps and finishes while they run on. The first pump to end closes both sockets, which fails
 * the other's pending operation and ends it too.
 */
#include "support/stream_splice.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>

namespace orvin::test {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Returns errors as values instead of throwing, so a closed connection is an ordinary way out of
// the loop.
constexpr auto try_await = asio::as_tuple(asio::use_awaitable);

struct StreamPair {
    tcp::socket client;
    tcp::socket target;

    void close() {
        boost::system::error_code ignored;
        client.close(ignored);
        target.close(ignored);
    }
};

// Copies one direction until either side ends, then closes both so the other direction ends too.
asio::awaitable<void> pump(std::shared_ptr<StreamPair> pair, tcp::socket& from, tcp::socket& to,
                           std::atomic<std::uint64_t>* bytes) {
    std::array<char, 16384> chunk;
    for (;;) {
        const auto [read_error, n] = co_await from.async_read_some(asio::buffer(chunk), try_await);
        if (read_error) break;
        // Counted once read and before the write, so the total can include bytes the other side
        // never got.
        if (bytes != nullptr) *bytes += n;
        const auto [write_error, written] = co_await asio::async_write(to, asio::buffer(chunk, n), try_await);
        if (write_error) break;
    }
    pair->close();
}

}  // namespace

asio::awaitable<void> splice(tcp::socket client, tcp::endpoint target, SpliceCounters counters) {
    const auto executor = client.get_executor();
    tcp::socket upstream(executor);
    const auto [error] = co_await upstream.async_connect(target, try_await);
    if (error) co_return;  // dropping the client socket closes it
    // Both pumps hold the pair, which keeps the sockets they refer to alive until the later one
    // finishes.
    auto pair = std::make_shared<StreamPair>(StreamPair{std::move(client), std::move(upstream)});
    // The pumps outlive this coroutine and keep the raw counter pointers, so the counters must
    // last until both directions have ended.
    asio::co_spawn(executor, pump(pair, pair->client, pair->target, counters.to_target), asio::detached);
    asio::co_spawn(executor, pump(pair, pair->target, pair->client, counters.to_client), asio::detached);
}

}  // namespace orvin::test
