#pragma once
// Framing of the Mumble control stream: a 2-byte type, a 4-byte payload length
// (both big-endian) and the payload, a protobuf message or, for UDPTunnel, the
// raw bytes of one voice packet.
#include "common/error.hpp"
#include "transport/mumble.pb.h"
#include "transport/voice_packet.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace orvin::transport {

// A message whose type number lies above the ones the codec knows.
struct RawControlPacket {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> payload;

    friend bool operator==(const RawControlPacket&, const RawControlPacket&) = default;
};

// One control message. The alternative's index is the message's type number for
// 0 to 25; RawControlPacket carries its own.
using ControlMessage = std::variant<mumble_proto::Version,              // 0
                                    VoicePacket,                        // 1 UDPTunnel
                                    mumble_proto::Authenticate,         // 2
                                    mumble_proto::Ping,                 // 3
                                    mumble_proto::Reject,               // 4
                                    mumble_proto::ServerSync,           // 5
                                    mumble_proto::ChannelRemove,        // 6
                                    mumble_proto::ChannelState,         // 7
                                    mumble_proto::UserRemove,           // 8
                                    mumble_proto::UserState,            // 9
                                    mumble_proto::BanList,              // 10
                                    mumble_proto::TextMessage,          // 11
                                    mumble_proto::PermissionDenied,     // 12
                                    mumble_proto::ACL,                  // 13
                                    mumble_proto::QueryUsers,           // 14
                                    mumble_proto::CryptSetup,           // 15
                                    mumble_proto::ContextActionModify,  // 16
                                    mumble_proto::ContextAction,        // 17
                                    mumble_proto::UserList,             // 18
                                    mumble_proto::VoiceTarget,          // 19
                                    mumble_proto::PermissionQuery,      // 20
                                    mumble_proto::CodecVersion,         // 21
                                    mumble_proto::UserStats,            // 22
                                    mumble_proto::RequestBlob,          // 23
                                    mumble_proto::ServerConfig,         // 24
                                    mumble_proto::SuggestConfig,        // 25
                                    RawControlPacket>;

inline constexpr std::size_t control_frame_header_size = 6;
inline constexpr std::uint32_t max_control_payload_size = 0x7FFFFF;
inline constexpr std::uint16_t known_control_types = 26;
inline constexpr std::uint16_t udp_tunnel_type_number = 1;

std::uint16_t control_type_number(const ControlMessage& message);

// "Version", "UDPTunnel", ..., "SuggestConfig"; "RawControlPacket" above type 25.
std::string_view control_type_name(const ControlMessage& message);

// One whole frame: type number, payload length, payload. UDPTunnel payloads use the
// client-to-server voice packet form. The length is not checked on this side.
std::vector<std::uint8_t> encode_control_frame(const ControlMessage& message);

struct DecodedFrame {
    ControlMessage message;
    std::size_t consumed = 0;  // bytes of the frame, to drop from the front of the buffer
};

// Decodes the frame at the front of `buffer`. No value: the frame is not complete
// yet and nothing is consumed. Errors: "packet too long" (decided from the header
// alone), a payload that does not parse as its message or lacks a required field,
// a bad server-to-client voice packet in a UDPTunnel.
Result<std::optional<DecodedFrame>> decode_control_frame(std::span<const std::uint8_t> buffer);

// The header at the front of `buffer`, once its 6 bytes are there: the type number and the
// size of the whole frame (header and payload), unchecked.
struct FrameHeader {
    std::uint16_t type = 0;
    std::size_t frame_size = 0;
};
std::optional<FrameHeader> peek_frame_header(std::span<const std::uint8_t> buffer);

}  // namespace orvin::transport
