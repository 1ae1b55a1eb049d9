#pragma once
// Queues and records shared by the tasks of one Mumble connection.
#include "transport/control_frame.hpp"
#include "transport/udp_voice.hpp"
#include "common/guarded.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvin::mumble_client {

template <class T>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

inline constexpr std::size_t control_queue_capacity = 128;
inline constexpr std::size_t inbox_capacity = 128;
inline constexpr std::size_t encoded_frame_capacity = 64;

// One Opus packet of the encoder, with the number of 10 ms frames lost right before it.
struct EncodedFrame {
    std::uint64_t lost_frames = 0;
    std::vector<std::uint8_t> payload;
};

using ControlQueue = Channel<transport::ControlMessage>;
using EncodedFrameChannel = Channel<EncodedFrame>;

// How the control stream ended: cleanly (no error) or with a read or decode error.
struct StreamEnded {
    std::optional<Error> error;
};

// Voice that came by UDP; handled exactly like a UDPTunnel message carrying it.
struct UdpVoice {
    transport::VoicePacket packet;
};

// What the receive loop takes, in arrival order: control messages from the TLS stream, voice
// that came by UDP, the speakers of voice that did not decode (either way), and the end of the
// stream.
using InboundEvent = std::variant<transport::ControlMessage, UdpVoice, transport::UnreadableVoice, StreamEnded>;
using Inbox = Channel<InboundEvent>;

// The control stream's reader takes one credit before it reads each message and the receive
// loop returns it when it takes that message: the reader runs at most one message ahead, so a
// server cannot park many large messages in the inbox.
using ReadCredit = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The connection's UDP voice path, once a complete CryptSetup opened one.
using UdpHandleSlot = Guarded<std::shared_ptr<transport::UdpVoiceHandle>>;

}  // namespace orvin::mumble_client
