#pragma once
// The control messages the bridge sends, and the names and renderings used when
// logging the ones it receives.
#include "transport/control_frame.hpp"
#include "transport/ocb2_aes128.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::transport {

// Version 1.4.4 in the legacy encoding major << 16 | minor << 8 | patch.
inline constexpr std::uint32_t client_version_v1 = 0x10404;
inline constexpr std::string_view client_release = "orvin-mumble-bridge/0.16 (seqgap+plc+spurt)";
inline constexpr std::string_view client_os = "Windows";
inline constexpr std::string_view client_os_version = "10";

// The link figures of the keep-alive Ping; the UDP ones are zero while UDP is not active.
struct PingFigures {
    std::uint64_t timestamp_us = 0;
    std::uint32_t good = 0;
    std::uint32_t late = 0;
    std::uint32_t lost = 0;
    std::uint32_t udp_packets = 0;
    std::uint32_t tcp_packets = 0;
    float udp_ping_avg_ms = 0;
};

// Only the legacy version field: the server then talks the legacy voice format.
ControlMessage make_version_message();

// The password is present and empty; no tokens, CELT versions or client type.
ControlMessage make_authenticate_message(std::string_view username);

// All eleven fields present; resync, udp_ping_var, tcp_ping_var 0 and tcp_ping_avg 5.
ControlMessage make_ping_message(const PingFigures& figures);

// Addressed to the root channel's tree (tree_id [0]), so every user on the server gets it.
ControlMessage make_text_message(std::string_view text);

// Who a text message goes to: users by session, the users of channels, and whole channel trees.
struct TextAudience {
    std::vector<std::uint32_t> sessions{};
    std::vector<std::uint32_t> channels{};
    std::vector<std::uint32_t> trees{};

    bool empty() const { return sessions.empty() && channels.empty() && trees.empty(); }
};
ControlMessage make_text_message(std::string_view text, const TextAudience& audience);

// A temporary channel under `parent`; the server moves its creator in and deletes it once empty.
ControlMessage make_temporary_channel_message(std::uint32_t parent, std::string_view name);
// Our own UserState with only the channel set: we move ourselves there.
ControlMessage make_join_channel_message(std::uint32_t channel_id);
// Registers voice target `id` (1 to 30): the users of `channels` and the users `sessions`.
ControlMessage make_voice_target_message(std::uint32_t id, const std::vector<std::uint32_t>& channels,
                                         const std::vector<std::uint32_t>& sessions);

// Our own UserState with only the plugin context set.
ControlMessage make_plugin_context_message(std::string_view context);
ControlMessage make_udp_tunnel_message(VoicePacket packet);

// The two CryptSetup messages of a UDP crypt resync: an empty one asks the server for its
// encrypting nonce; one with only client_nonce tells the server ours.
ControlMessage make_crypt_resync_request();
ControlMessage make_crypt_client_nonce_message(const Block128& client_nonce);

// Reject.type as named in log lines: an absent value or one outside 0 to 8 is "None".
std::string_view reject_type_name(const mumble_proto::Reject& reject);

// The type name with the message's fields in parentheses, for debug logging; protobuf
// fields by number.
std::string describe_control_message(const ControlMessage& message);

}  // namespace orvin::transport
