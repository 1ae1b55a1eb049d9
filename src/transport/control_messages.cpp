/*
 * Builds outgoing control messages as ControlMessage values and renders a ControlMessage as text
 * for logs. The make functions keep no state: each fills the fields it wants sent, and
 * encode_control_frame turns the result into bytes. Rendering starts in describe_control_message,
 * which visits the variant and lets overload resolution pick the describe_fields for the
 * alternative held; voice audio goes on to describe_payload for its codec data.
 */
#include "transport/control_messages.hpp"

#include "transport/wire_fields.hpp"

#include <array>

namespace orvin::transport {
namespace {

// Indexed by the numeric value of Reject.type, so the order must follow the enum; entry 0 doubles
// as the fallback.
constexpr std::array<std::string_view, 9> reject_type_names = {
    "None",          "WrongVersion", "InvalidUsername", "WrongUserPW",       "WrongServerPW",
    "UsernameInUse", "ServerFull",   "NoCertificate",   "AuthenticatorFail",
};

std::string_view framed_codec_name(FramedCodec codec) {
    switch (codec) {
        case FramedCodec::CeltAlpha: return "CeltAlpha";
        case FramedCodec::Speex: return "Speex";
        case FramedCodec::CeltBeta: return "CeltBeta";
    }
    // Reached only by a value outside the enumerators, which a cast can produce; the switch has no
    // default.
    return "Unknown";
}

std::string byte_count(std::size_t count) { return std::to_string(count) + " bytes"; }

std::string describe_payload(const OpusPayload& opus) {
    return "Opus: " + byte_count(opus.data.size()) + " terminator: " + (opus.terminator ? "true" : "false");
}

std::string describe_payload(const FramedPayload& framed) {
    return std::string(framed_codec_name(framed.codec)) + ": " + std::to_string(framed.frames.size()) + " frames";
}

std::string describe_fields(const VoicePing& ping) { return "Ping(timestamp: " + std::to_string(ping.timestamp) + ")"; }

std::string describe_fields(const VoiceAudio& audio) {
    std::string text = "Audio(target: " + std::to_string(audio.target) +
                       " session_id: " + std::to_string(audio.session_id) +
                       " seq_num: " + std::to_string(audio.seq_num) + " ";
    text += std::visit([](const auto& payload) { return describe_payload(payload); }, audio.payload);
    if (audio.position_info) text += " position_info: " + byte_count(audio.position_info->size());
    return text + ")";
}

// VoicePacket is itself a variant, so a tunnelled packet takes a second visit to reach the ping or
// audio overload.
std::string describe_fields(const VoicePacket& packet) {
    return std::visit([](const auto& variant) { return describe_fields(variant); }, packet);
}

std::string describe_fields(const RawControlPacket& raw) {
    return "id: " + std::to_string(raw.id) + " payload: " + byte_count(raw.payload.size());
}

// Catches the protobuf alternatives through their common base class, while voice and raw packets
// match their own overloads exactly. Partial serialization skips the check for required fields, so
// an incomplete message can still be described.
std::string describe_fields(const google::protobuf::MessageLite& message) {
    return describe_wire_fields(message.SerializePartialAsString());
}

}  // namespace

ControlMessage make_version_message() {
    mumble_proto::Version version;
    version.set_version_v1(client_version_v1);
    version.set_release(std::string(client_release));
    version.set_os(std::string(client_os));
    version.set_os_version(std::string(client_os_version));
    return version;
}

ControlMessage make_authenticate_message(std::string_view username) {
    mumble_proto::Authenticate authenticate;
    authenticate.set_username(std::string(username));
    // Setting an empty string still marks the field as present, so this call is not redundant.
    authenticate.set_password("");
    authenticate.set_opus(true);
    return authenticate;
}

ControlMessage make_crypt_resync_request() { return mumble_proto::CryptSetup{}; }

ControlMessage make_crypt_client_nonce_message(const Block128& client_nonce) {
    mumble_proto::CryptSetup setup;
    setup.set_client_nonce(std::string(client_nonce.begin(), client_nonce.end()));
    return setup;
}

ControlMessage make_ping_message(const PingFigures& figures) {
    mumble_proto::Ping ping;
    ping.set_timestamp(figures.timestamp_us);
    ping.set_good(figures.good);
    ping.set_late(figures.late);
    ping.set_lost(figures.lost);
    // Constant figures are set explicitly because an unset field would be left out of the message.
    ping.set_resync(0);
    ping.set_udp_packets(figures.udp_packets);
    ping.set_tcp_packets(figures.tcp_packets);
    ping.set_udp_ping_avg(figures.udp_ping_avg_ms);
    ping.set_udp_ping_var(0.0F);
    ping.set_tcp_ping_avg(5.0F);
    ping.set_tcp_ping_var(0.0F);
    return ping;
}

ControlMessage make_text_message(std::string_view text) { return make_text_message(text, TextAudience{.trees = {0}}); }

ControlMessage make_text_message(std::string_view text, const TextAudience& audience) {
    mumble_proto::TextMessage message;
    for (const std::uint32_t session : audience.sessions) message.add_session(session);
    for (const std::uint32_t channel : audience.channels) message.add_channel_id(channel);
    for (const std::uint32_t tree : audience.trees) message.add_tree_id(tree);
    message.set_message(std::string(text));
    return message;
}

ControlMessage make_temporary_channel_message(std::uint32_t parent, std::string_view name) {
    mumble_proto::ChannelState channel;
    channel.set_parent(parent);
    channel.set_name(std::string(name));
    channel.set_temporary(true);
    return channel;
}

ControlMessage make_join_channel_message(std::uint32_t channel_id) {
    mumble_proto::UserState message;
    message.set_channel_id(channel_id);
    return message;
}

// A target entry holds one channel_id but a list of sessions, so each channel gets its own entry
// and the sessions share one. Channels {3, 7} with sessions {10, 11} give three entries: channel
// 3, channel 7, and both users.
ControlMessage make_voice_target_message(std::uint32_t id, const std::vector<std::uint32_t>& channels,
                                         const std::vector<std::uint32_t>& sessions) {
    mumble_proto::VoiceTarget message;
    message.set_id(id);
    for (const std::uint32_t channel : channels) message.add_targets()->set_channel_id(channel);
    // Without this check an empty session list would add an entry that names nobody.
    if (!sessions.empty()) {
        auto* users = message.add_targets();
        for (const std::uint32_t session : sessions) users->add_session(session);
    }
    return message;
}

ControlMessage make_plugin_context_message(std::string_view context) {
    mumble_proto::UserState message;
    message.set_plugin_context(std::string(context));
    return message;
}

ControlMessage make_udp_tunnel_message(VoicePacket packet) {
    // Names the alternative outright, so the packet lands at index 1, the UDPTunnel type number.
    return ControlMessage(std::in_place_type<VoicePacket>, std::move(packet));
}

std::string_view reject_type_name(const mumble_proto::Reject& reject) {
    // The unsigned cast lets one bound check cover both ends, since a negative value becomes huge.
    // Type 3 gives "WrongUserPW"; 9 falls back to "None".
    const auto value = static_cast<std::size_t>(reject.type());
    return value < reject_type_names.size() ? reject_type_names[value] : reject_type_names[0];
}

std::string describe_control_message(const ControlMessage& message) {
    const std::string fields = std::visit([](const auto& body) { return describe_fields(body); }, message);
    return std::string(control_type_name(message)) + "(" + fields + ")";
}

}  // namespace orvin::transport
