#pragma once
// The UDP voice path of one connection: one socket to the server, the OCB2 crypt state, an
// outgoing queue and three tasks (send, receive, ping). Voice goes this way only while the
// server keeps answering the path's pings.
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "transport/ocb2_aes128.hpp"
#include "state/udp_link_stats.hpp"
#include "transport/voice_crypt_state.hpp"
#include "transport/voice_packet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace orvin::transport {

inline constexpr std::size_t udp_outgoing_capacity = 64;
inline constexpr std::size_t udp_receive_buffer_size = 2048;
inline constexpr std::uint64_t udp_resync_after_ms = 5'000;

// Hands an Audio packet that arrived by UDP (or the speaker of one that did not decode) to the
// session, waiting for room; false once the session no longer takes any.
using VoiceSink = std::function<boost::asio::awaitable<bool>(ArrivingVoice)>;

class UdpVoiceHandle {
public:
    using Outgoing = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, VoicePacket)>;

    UdpVoiceHandle(boost::asio::strand<boost::asio::any_io_executor> strand, std::shared_ptr<state::UdpLinkStats> stats);
    ~UdpVoiceHandle();
    UdpVoiceHandle(const UdpVoiceHandle&) = delete;
    UdpVoiceHandle& operator=(const UdpVoiceHandle&) = delete;

    // Offers a packet without waiting: false when the queue is full or the path is closed.
    bool try_send(VoicePacket packet);
    const std::shared_ptr<state::UdpLinkStats>& stats() const noexcept { return stats_; }

    // Datagrams keep arriving but none has decrypted for 5 s: the nonces are out of step.
    bool decrypt_stalled(std::uint64_t now_ms) const;
    // The nonce our next datagram is encrypted after, and the server's nonce for our decryption.
    Block128 encrypt_nonce() const;
    void set_decrypt_nonce(const Block128& nonce);

    // Ends the three tasks and closes the socket; the path never outlives its session.
    void close();

private:
    friend Result<std::shared_ptr<UdpVoiceHandle>> open_udp_voice(boost::asio::any_io_executor,
                                                                 const boost::asio::ip::udp::endpoint&,
                                                                 const Block128&, const Block128&,
                                                                 const Block128&, VoiceSink);
    struct Path;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<state::UdpLinkStats> stats_;
    std::shared_ptr<Outgoing> outgoing_;
    std::shared_ptr<Path> path_;  // set once at open, kept until the handle goes
    std::atomic<bool> closed_{false};
};

// Binds a socket of the server's address family and starts the send, receive and ping tasks.
// Fails with "bind udp {address}" (the system error behind it).
Result<std::shared_ptr<UdpVoiceHandle>> open_udp_voice(boost::asio::any_io_executor executor,
                                                       const boost::asio::ip::udp::endpoint& server,
                                                       const Block128& key, const Block128& client_nonce,
                                                       const Block128& server_nonce, VoiceSink deliver);

// The round trip of a ping reply in whole ms, floored at 0 for a clock that went back.
std::uint64_t ping_round_trip_ms(std::uint64_t now_us, std::uint64_t sent_us);

}  // namespace orvin::transport
