/*
 * Runs encrypted voice over UDP with three coroutines that share one Path on a strand. Outgoing
 * voice and pings enter the same bounded queue, and send_task encodes, encrypts and sends them one
 * at a time. receive_task decrypts what arrives, keeps ping replies for the link statistics and
 * passes other packets to the sink. Other threads reach the path through the queue, the atomics
 * and crypt_mutex, while the socket, the timer and the closed flag are touched only on the strand
 * once the tasks run. open_udp_voice fills path_ before it starts them, and close posts the
 * shutdown to the same strand.
 */
#include "transport/udp_voice.hpp"

#include "common/clock.hpp"
#include "common/log.hpp"
#include "platform/udp_socket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <mutex>

namespace orvin::transport {
namespace asio = boost::asio;
using udp = asio::ip::udp;
namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds ping_interval_unconfirmed{1000};
constexpr std::chrono::milliseconds ping_interval_confirmed{1500};

log::Logger logger() { return log::get(log::Target::udp_voice); }

// Brackets an IPv6 host so that the colon before the port can't be read as part of the address.
std::string endpoint_text(const udp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

// The guard comes before the unsigned subtraction, which would otherwise wrap to a huge value. The
// division truncates: 1,999 us gives 1 ms.
std::uint64_t ping_round_trip_ms(std::uint64_t now_us, std::uint64_t sent_us) {
    return (now_us > sent_us ? now_us - sent_us : 0) / 1000;
}

// Everything the three tasks share; kept alive by the tasks themselves.
struct UdpVoiceHandle::Path {
    Path(udp::socket s, const udp::endpoint& server_address, VoiceCryptState crypt_state,
         std::shared_ptr<state::UdpLinkStats> link_stats, std::shared_ptr<Outgoing> queue, VoiceSink sink)
        : socket(std::move(s)),
          ping_pause(socket.get_executor()),
          server(server_address),
          crypt(std::move(crypt_state)),
          stats(std::move(link_stats)),
          outgoing(std::move(queue)),
          deliver(std::move(sink)) {}

    // Declared before ping_pause, which is built from this socket's executor; that puts the
    // timer's completions on the strand too.
    udp::socket socket;
    asio::steady_timer ping_pause;  // cancelled at close, so the ping task ends with the path
    udp::endpoint server;
    std::mutex crypt_mutex;  // one encryption, or one decryption with its decoding
    VoiceCryptState crypt;
    std::shared_ptr<state::UdpLinkStats> stats;
    std::shared_ptr<Outgoing> outgoing;
    VoiceSink deliver;
    // Needs no atomic: close writes it in a handler on the strand where the tasks read it.
    bool closed = false;
    // Wall-clock ms of the last datagram and of the last one that decrypted.
    std::atomic<std::uint64_t> last_datagram_ms{0};
    // Starts at the present time, not 0, so a new path gets the full resync period before
    // decrypt_stalled can report it.
    std::atomic<std::uint64_t> last_decrypted_ms{clock::wall_ms_since_epoch()};

    asio::awaitable<void> send_task();
    asio::awaitable<void> receive_task();
    asio::awaitable<void> ping_task();
    void handle_datagram(std::span<const std::uint8_t> datagram, const udp::endpoint& source, bool& source_logged);
    std::optional<ArrivingVoice> open_datagram(std::span<const std::uint8_t> datagram);
    void accept_ping_reply(const VoicePing& ping);
};

asio::awaitable<void> UdpVoiceHandle::Path::send_task() {
    for (;;) {
        auto [ec, packet] = co_await outgoing->async_receive(tuple_awaitable);
        if (ec) co_return;
        const auto plain = encode_voice_packet(packet);
        std::vector<std::uint8_t> datagram;
        {
            // The lock ends before the co_await below: a mutex held across a suspension could
            // block the nonce methods for the whole send and be released on another thread.
            const std::lock_guard lock(crypt_mutex);
            datagram = crypt.encrypt(plain);
        }
        // Waiting here before taking the next packet hands datagrams to the socket in the order of
        // their nonces. A failed send is logged and its packet dropped, not retried.
        auto [send_ec, sent] = co_await socket.async_send_to(asio::buffer(datagram), server, tuple_awaitable);
        if (closed) co_return;
        if (send_ec) {
            logger().warn("send failed: {}", send_ec.message());
        } else {
            stats->udp_packets_sent.fetch_add(1);
        }
    }
}

// Yields a decoded packet, or just the speaker when the plaintext doesn't decode but still names
// one. Nothing comes back for a rejected datagram or an unidentifiable one.
std::optional<ArrivingVoice> UdpVoiceHandle::Path::open_datagram(std::span<const std::uint8_t> datagram) {
    const std::lock_guard lock(crypt_mutex);
    auto plain = crypt.decrypt(datagram);
    std::optional<ArrivingVoice> packet;
    if (!plain) {
        const VoiceDecryptError error = plain.error();
        // Repeat and Late are dropped without a log line; the counters below are published for
        // them as well.
        if (error == VoiceDecryptError::Eof || error == VoiceDecryptError::Mac) {
            logger().debug("descartado: {}", voice_decrypt_error_name(error));
        }
    } else {
        // Stored before decoding, since a tag that matches already shows the nonces are in step,
        // whether or not the contents can be read.
        last_decrypted_ms.store(clock::wall_ms_since_epoch());
        if (auto decoded = decode_voice_packet(*plain); !decoded) {
            logger().debug("paquete ilegible: {}", decoded.error().message());
            if (const auto unreadable = unreadable_voice(*plain)) packet = *unreadable;
        } else {
            packet = std::move(*decoded);
        }
    }
    stats->udp_good.store(crypt.good());
    stats->udp_late.store(crypt.late());
    stats->udp_lost.store(crypt.lost());
    return packet;
}

void UdpVoiceHandle::Path::accept_ping_reply(const VoicePing& ping) {
    const std::uint64_t rtt = ping_round_trip_ms(clock::wall_us_since_epoch(), ping.timestamp);
    stats->udp_ping_ms.store(rtt);
    stats->last_pong_ms.store(clock::wall_ms_since_epoch());
    // exchange returns the old value, so the message appears only when the link passes from
    // unconfirmed to confirmed, not on each reply.
    if (!stats->confirmed.exchange(true)) {
        logger().info("✓ UDP confirmado (rtt {} ms) — la voz sale del túnel TCP", rtt);
    }
}

asio::awaitable<void> UdpVoiceHandle::Path::receive_task() {
    std::array<std::uint8_t, udp_receive_buffer_size> buffer{};
    bool source_logged = false;
    for (;;) {
        udp::endpoint source;
        auto [ec, size] = co_await socket.async_receive_from(asio::buffer(buffer), source, tuple_awaitable);
        // Checked before ec, because closing the socket completes the pending receive with an
        // error that would otherwise be logged and retried.
        if (closed) co_return;
        if (ec) {
            logger().warn("recv failed: {}", ec.message());
            continue;
        }
        if (source != server && !source_logged) {
            source_logged = true;
            logger().info("respuestas llegan desde {} (esperado {})", endpoint_text(source),
                          endpoint_text(server));
        }
        last_datagram_ms.store(clock::wall_ms_since_epoch());
        auto packet = open_datagram(std::span(buffer.data(), size));
        if (!packet) continue;
        const auto* voice = std::get_if<VoicePacket>(&*packet);
        // Pings are counted here as well as audio; an UnreadableVoice isn't, though it still goes
        // to the sink.
        if (voice) stats->udp_packets_recv.fetch_add(1);
        if (const auto* ping = voice ? std::get_if<VoicePing>(voice) : nullptr) {
            accept_ping_reply(*ping);
        } else if (!co_await deliver(std::move(*packet))) {
            co_return;
        }
    }
}

asio::awaitable<void> UdpVoiceHandle::Path::ping_task() {
    for (;;) {
        // Waits for room when the queue is full, unlike try_send. The timestamp is taken before
        // that wait, so time spent queued counts in the measured round trip.
        auto [ec] = co_await outgoing->async_send(boost::system::error_code{}, VoicePing{clock::wall_us_since_epoch()},
                                                  tuple_awaitable);
        if (ec || closed) co_return;
        ping_pause.expires_after(stats->confirmed.load() ? ping_interval_confirmed : ping_interval_unconfirmed);
        auto [wait_ec] = co_await ping_pause.async_wait(tuple_awaitable);
        if (wait_ec || closed) co_return;
    }
}

// outgoing_ is built from the member strand_, as the parameter has been moved from by then; this
// relies on strand_ being declared first.
UdpVoiceHandle::UdpVoiceHandle(asio::strand<asio::any_io_executor> strand, std::shared_ptr<state::UdpLinkStats> stats)
    : strand_(std::move(strand)),
      stats_(std::move(stats)),
      outgoing_(std::make_shared<Outgoing>(strand_, udp_outgoing_capacity)) {}

UdpVoiceHandle::~UdpVoiceHandle() { close(); }

bool UdpVoiceHandle::try_send(VoicePacket packet) {
    return outgoing_->try_send(boost::system::error_code{}, std::move(packet));
}

// True only if both tests hold. With now at 20,000, a last datagram at 19,000 and a last
// decryption at 14,000, the ages are 1,000 and 6,000, so it is stalled. Before the first datagram
// last_datagram_ms is 0, which counts as long ago and gives false.
bool UdpVoiceHandle::decrypt_stalled(std::uint64_t now_ms) const {
    const auto since = [now_ms](std::uint64_t then) { return now_ms > then ? now_ms - then : 0; };
    return since(path_->last_datagram_ms.load()) < udp_resync_after_ms &&
           since(path_->last_decrypted_ms.load()) >= udp_resync_after_ms;
}

// Returns a copy made under the lock, since send_task may advance the nonce right afterwards.
Block128 UdpVoiceHandle::encrypt_nonce() const {
    const std::lock_guard lock(path_->crypt_mutex);
    return path_->crypt.encrypt_nonce();
}

void UdpVoiceHandle::set_decrypt_nonce(const Block128& nonce) {
    const std::lock_guard lock(path_->crypt_mutex);
    path_->crypt.set_decrypt_nonce(nonce);
}

void UdpVoiceHandle::close() {
    // Does nothing for a handle that was never opened, and posts the shutdown once even when the
    // destructor follows an explicit close.
    if (!path_ || closed_.exchange(true)) return;
    asio::post(strand_, [path = path_] {
        // The tasks woken by these calls resume on this strand after the handler, so they find the
        // flag set. The captured path keeps everything alive until then, even if the handle is
        // gone.
        path->closed = true;
        path->outgoing->close();
        path->ping_pause.cancel();
        boost::system::error_code ignored;
        path->socket.close(ignored);
    });
}

Result<std::shared_ptr<UdpVoiceHandle>> open_udp_voice(asio::any_io_executor executor, const udp::endpoint& server,
                                                       const Block128& key, const Block128& client_nonce,
                                                       const Block128& server_nonce, VoiceSink deliver) {
    auto strand = asio::make_strand(executor);
    // Port 0 lets the system choose a free local port.
    const udp::endpoint local(server.address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                                       : udp::endpoint(asio::ip::address_v4::any(), 0));
    udp::socket socket(strand);
    boost::system::error_code ec;
    socket.open(local.protocol(), ec);
    if (!ec) socket.bind(local, ec);
    if (ec) return Error("bind udp " + endpoint_text(local), Error(ec.message()));
    // A socket that still gets the reports works all the same; its receives only fail more often.
    (void)platform::stop_unreachable_reports(socket);

    auto crypt = VoiceCryptState::create(key, client_nonce, server_nonce);
    if (!crypt) return Error("udp crypt state", crypt.error());

    auto handle = std::make_shared<UdpVoiceHandle>(strand, std::make_shared<state::UdpLinkStats>());
    handle->path_ = std::make_shared<UdpVoiceHandle::Path>(std::move(socket), server, std::move(*crypt), handle->stats_,
                                                           handle->outgoing_, std::move(deliver));
    auto path = handle->path_;
    // co_spawn keeps each lambda until its coroutine ends, and with it a reference to the path;
    // the member coroutines themselves hold only `this`.
    asio::co_spawn(strand, [path]() { return path->send_task(); }, asio::detached);
    asio::co_spawn(strand, [path]() { return path->receive_task(); }, asio::detached);
    asio::co_spawn(strand, [path]() { return path->ping_task(); }, asio::detached);
    logger().info("socket abierto hacia {}; probando UDP (la voz sigue por TCP hasta confirmar)",
                  endpoint_text(server));
    return handle;
}

}  // namespace orvin::transport
