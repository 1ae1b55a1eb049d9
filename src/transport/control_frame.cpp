/*
 * Converts control messages to and from framed bytes. Encoding reserves the header, appends the
 * payload and then fills the header in; decoding peeks at the header, checks the length, waits for
 * the whole frame and picks a parser by type number. The variant's index doubles as the wire type,
 * so the variant, the name table and the parser table must keep the same order. Nothing is kept
 * between calls: the caller owns the buffer and drops the consumed bytes.
 */
#include "transport/control_frame.hpp"

#include <array>
#include <string>
#include <utility>

namespace orvin::transport {
namespace {

constexpr std::size_t udp_tunnel_type = udp_tunnel_type_number;
constexpr std::size_t raw_index = known_control_types;

// By the alternative's index, which is the type number below 26.
constexpr std::array<std::string_view, known_control_types + 1> control_type_names = {
    "Version", "UDPTunnel", "Authenticate", "Ping", "Reject",
    "ServerSync", "ChannelRemove", "ChannelState", "UserRemove", "UserState",
    "BanList", "TextMessage", "PermissionDenied", "ACL", "QueryUsers",
    "CryptSetup", "ContextActionModify", "ContextAction", "UserList", "VoiceTarget",
    "PermissionQuery", "CodecVersion", "UserStats", "RequestBlob", "ServerConfig",
    "SuggestConfig", "RawControlPacket",
};

// Ties the variant to the count that sizes the name and parser tables, so a message type added to
// one alone does not compile.
static_assert(std::variant_size_v<ControlMessage> == known_control_types + 1);
// Index 1 has to be the voice packet, because parse_payload treats that type apart from the
// protobuf messages.
static_assert(std::is_same_v<std::variant_alternative_t<udp_tunnel_type, ControlMessage>, VoicePacket>);

void append_payload(const google::protobuf::MessageLite& message, std::vector<std::uint8_t>& out) {
    // ByteSizeLong also caches the nested sizes that SerializeWithCachedSizesToArray relies on, so
    // it has to run first with the message unchanged in between. Writing starts at the old end,
    // which keeps the reserved header intact.
    const std::size_t offset = out.size();
    out.resize(offset + message.ByteSizeLong());
    message.SerializeWithCachedSizesToArray(out.data() + offset);
}

void append_payload(const VoicePacket& packet, std::vector<std::uint8_t>& out) {
    const auto bytes = encode_voice_packet(packet);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_payload(const RawControlPacket& raw, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), raw.payload.begin(), raw.payload.end());
}

// Fills the field from its last byte backwards, taking the low 8 bits each time: 300 in a 4-byte
// field becomes 00 00 01 2C. The span's length sets the width, so one function serves both header
// fields.
void put_big_endian(std::span<std::uint8_t> field, std::uint64_t value) {
    for (std::size_t i = field.size(); i-- > 0;) {
        field[i] = static_cast<std::uint8_t>(value);
        value >>= 8U;
    }
}

// The reverse: each byte shifts the earlier ones up, so 01 2C gives 300.
std::uint64_t get_big_endian(std::span<const std::uint8_t> field) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : field) value = (value << 8U) | byte;
    return value;
}

template <std::size_t Type>
Result<ControlMessage> parse_payload(std::span<const std::uint8_t> payload) {
    using Message = std::variant_alternative_t<Type, ControlMessage>;
    // Decided at compile time, since VoicePacket has none of the protobuf calls in the other
    // branch.
    if constexpr (Type == udp_tunnel_type) {
        auto packet = decode_voice_packet(payload);
        if (!packet) return Error("UDPTunnel voice packet: " + packet.error().message());
        return ControlMessage(std::in_place_index<Type>, std::move(*packet));
    } else {
        Message message;
        const std::string_view name = control_type_names[Type];
        // Partial parsing plus our own check of required fields: the full parse would
        // also log to stderr, which a hostile server could use to flood it.
        if (!message.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()))) {
            return Error("malformed " + std::string(name) + " message");
        }
        if (!message.IsInitialized()) return Error(std::string(name) + " message lacks a required field");
        return ControlMessage(std::in_place_index<Type>, std::move(message));
    }
}

using PayloadParser = Result<ControlMessage> (*)(std::span<const std::uint8_t>);

// Expands to one parse_payload instance per type number, so entry N parses alternative N.
template <std::size_t... Types>
constexpr std::array<PayloadParser, sizeof...(Types)> make_parsers(std::index_sequence<Types...>) {
    return {&parse_payload<Types>...};
}

constexpr auto payload_parsers = make_parsers(std::make_index_sequence<known_control_types>{});

Result<ControlMessage> parse_frame_payload(std::uint16_t type, std::span<const std::uint8_t> payload) {
    // The bound check protects the table index. Types from 26 up are kept as raw bytes with their
    // number instead of being refused, so an unfamiliar message does not end the stream.
    if (type < known_control_types) return payload_parsers[type](payload);
    return ControlMessage(std::in_place_index<raw_index>,
                          RawControlPacket{type, std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

}  // namespace

std::uint16_t control_type_number(const ControlMessage& message) {
    // A raw packet's index is always 26, whatever its real type, so its own id has to be used.
    if (const auto* raw = std::get_if<RawControlPacket>(&message)) return raw->id;
    return static_cast<std::uint16_t>(message.index());
}

std::string_view control_type_name(const ControlMessage& message) { return control_type_names[message.index()]; }

std::vector<std::uint8_t> encode_control_frame(const ControlMessage& message) {
    // The six header bytes start as zeros and hold the place until the payload size is known.
    std::vector<std::uint8_t> frame(control_frame_header_size);
    // The overload of append_payload is chosen by the alternative held.
    std::visit([&frame](const auto& body) { append_payload(body, frame); }, message);
    const std::span<std::uint8_t> header(frame.data(), control_frame_header_size);
    put_big_endian(header.first(2), control_type_number(message));
    // Everything after the header counts as payload; an empty message gives length 0 and a frame
    // of 6 bytes.
    put_big_endian(header.subspan(2), frame.size() - control_frame_header_size);
    return frame;
}

std::optional<FrameHeader> peek_frame_header(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < control_frame_header_size) return std::nullopt;
    const auto type = static_cast<std::uint16_t>(get_big_endian(buffer.first(2)));
    const std::uint64_t length = get_big_endian(buffer.subspan(2, 4));
    // The header is added to the declared length: a length of 300 gives a frame size of 306.
    return FrameHeader{type, control_frame_header_size + static_cast<std::size_t>(length)};
}

Result<std::optional<DecodedFrame>> decode_control_frame(std::span<const std::uint8_t> buffer) {
    const auto header = peek_frame_header(buffer);
    if (!header) return std::optional<DecodedFrame>();
    // Checked before completeness, so an oversized length fails at once instead of making the
    // caller gather bytes for it. It also keeps the size within the int that the protobuf parser
    // takes.
    if (header->frame_size - control_frame_header_size > max_control_payload_size) return Error("packet too long");
    if (buffer.size() < header->frame_size) return std::optional<DecodedFrame>();
    // The payload view stops at this frame's end, so bytes of a following frame in the buffer are
    // not parsed with it.
    auto message = parse_frame_payload(
        header->type, buffer.subspan(control_frame_header_size, header->frame_size - control_frame_header_size));
    if (!message) return message.error();
    return std::optional<DecodedFrame>(DecodedFrame{std::move(*message), header->frame_size});
}

}  // namespace orvin::transport
