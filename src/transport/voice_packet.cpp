/*
 * Converts voice packets to and from their wire form, and positions to and from the raw bytes an
 * audio packet carries. Encoding dispatches on the variant to an append_packet overload, which for
 * audio picks an append_payload overload. Decoding reads the header byte, then moves a cursor
 * through varints and length-prefixed data, and returns an error as soon as bytes run out. The two
 * directions differ for audio: the encoder writes no session id, while the decoder expects one
 * right after the header. Encoded audio therefore can't be fed back to decode_voice_packet, but a
 * ping can.
 */
#include "transport/voice_packet.hpp"

#include "transport/varint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace orvin::transport {
namespace {

constexpr std::uint64_t opus_terminator_bit = 0x2000;
// 8,191, the largest length that stays below the terminator bit sharing its varint.
constexpr std::size_t max_opus_length = opus_terminator_bit - 1;
constexpr std::uint8_t frame_continues_bit = 0x80;
constexpr std::size_t max_frame_length = 0x7F;
constexpr std::size_t position_info_length = 12;

// Type in the top three bits, target in the low five: type 4 with target 1 gives 0x81. Higher
// target bits are cut off so they can't change the type.
std::uint8_t header_byte(VoicePacketType type, std::uint8_t target) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(type) << 5U) | (target & 0x1FU));
}

VoicePacketType payload_type(const AudioPayload& payload) {
    if (const auto* framed = std::get_if<FramedPayload>(&payload)) {
        // This cast and its reverse in read_payload need each FramedCodec value to equal the
        // VoicePacketType of the same codec.
        return static_cast<VoicePacketType>(framed->codec);
    }
    return VoicePacketType::Opus;
}

void append_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_payload(const OpusPayload& opus, std::vector<std::uint8_t>& out) {
    // Longer data is cut, not refused, because a larger length would spill into the terminator
    // bit. For 100 bytes with the terminator h is 100 + 8,192 = 8,292, written as the varint A0
    // 64.
    const std::size_t length = std::min(opus.data.size(), max_opus_length);
    const std::uint64_t h = length | (opus.terminator ? opus_terminator_bit : 0);
    write_varint(static_cast<std::int64_t>(h), out);
    append_bytes(out, std::span(opus.data).first(length));
}

void append_payload(const FramedPayload& framed, std::vector<std::uint8_t>& out) {
    // The format needs at least one frame: an empty list goes out as one empty frame.
    if (framed.frames.empty()) {
        // read_frames turns this single zero byte into one empty frame, not into an empty list.
        out.push_back(0);
        return;
    }
    for (std::size_t i = 0; i < framed.frames.size(); ++i) {
        const auto& frame = framed.frames[i];
        const std::size_t length = std::min(frame.size(), max_frame_length);
        // Every frame but the last carries the continuation bit. Frames of 20 and 30 bytes get the
        // length bytes 0x94 and 0x1E.
        const bool more = i + 1 < framed.frames.size();
        out.push_back(static_cast<std::uint8_t>(length | (more ? frame_continues_bit : 0U)));
        append_bytes(out, std::span(frame).first(length));
    }
}

void append_packet(const VoiceAudio& audio, std::vector<std::uint8_t>& out) {
    out.push_back(header_byte(payload_type(audio.payload), audio.target));
    write_varint(static_cast<std::int64_t>(audio.seq_num), out);
    std::visit([&out](const auto& payload) { append_payload(payload, out); }, audio.payload);
    // Has to stay last: no length is written for it, and the reader takes whatever follows the
    // payload as position info.
    if (audio.position_info) append_bytes(out, *audio.position_info);
}

void append_packet(const VoicePing& ping, std::vector<std::uint8_t>& out) {
    out.push_back(header_byte(VoicePacketType::Ping, 0));
    write_varint(static_cast<std::int64_t>(ping.timestamp), out);
}

// Takes `length` bytes off the front of `cursor`.
Result<std::vector<std::uint8_t>> take_bytes(std::span<const std::uint8_t>& cursor, std::uint64_t length) {
    // Compared as 64 bits before the cast to size_t, so a huge length can't shrink into a valid
    // one. On failure the cursor stays put.
    if (length > cursor.size()) return unexpected_end_of_voice_packet();
    const auto taken = cursor.first(static_cast<std::size_t>(length));
    cursor = cursor.subspan(taken.size());
    // Copies the bytes, so the packet stays valid after the caller reuses its buffer.
    return std::vector<std::uint8_t>(taken.begin(), taken.end());
}

Result<AudioPayload> read_opus(std::span<const std::uint8_t>& cursor) {
    const auto h = read_varint(cursor);
    if (!h) return h.error();
    // The length keeps every bit of h but the terminator's, so a negative or huge
    // h is simply longer than any packet.
    const auto bits = static_cast<std::uint64_t>(*h);
    auto data = take_bytes(cursor, bits & ~opus_terminator_bit);
    if (!data) return data.error();
    return OpusPayload{std::move(*data), (bits & opus_terminator_bit) != 0};
}

Result<AudioPayload> read_frames(FramedCodec codec, std::span<const std::uint8_t>& cursor) {
    FramedPayload framed{codec, {}};
    bool more = true;
    // Each pass consumes at least the length byte, so the loop ends on any input. A frame of
    // length zero is accepted and kept.
    while (more) {
        if (cursor.empty()) return unexpected_end_of_voice_packet();
        const std::uint8_t length_byte = cursor.front();
        cursor = cursor.subspan(1);
        auto frame = take_bytes(cursor, length_byte & max_frame_length);
        if (!frame) return frame.error();
        framed.frames.push_back(std::move(*frame));
        more = (length_byte & frame_continues_bit) != 0;
    }
    return AudioPayload{std::move(framed)};
}

Result<AudioPayload> read_payload(VoicePacketType type, std::span<const std::uint8_t>& cursor) {
    // Ping must not get here, as it would be cast to a codec; decode_voice_packet branches it off
    // first.
    if (type == VoicePacketType::Opus) return read_opus(cursor);
    return read_frames(static_cast<FramedCodec>(type), cursor);
}

// The cursor is a copy, and the reads must follow the wire order, since each field starts where
// the previous one ended.
Result<VoicePacket> read_audio(VoicePacketType type, std::uint8_t target, std::span<const std::uint8_t> cursor) {
    const auto session_id = read_varint(cursor);
    if (!session_id) return session_id.error();
    const auto seq_num = read_varint(cursor);
    if (!seq_num) return seq_num.error();
    auto payload = read_payload(type, cursor);
    if (!payload) return payload.error();
    VoiceAudio audio{target, static_cast<std::uint32_t>(*session_id), static_cast<std::uint64_t>(*seq_num),
                     std::move(*payload), std::nullopt};
    // Any leftover length is accepted here; voice_position later decides whether it holds
    // coordinates. With nothing left the field stays unset, not an empty vector.
    if (!cursor.empty()) audio.position_info.emplace(cursor.begin(), cursor.end());
    return Result<VoicePacket>(boost::system::in_place_value, std::move(audio));
}

// Bytes after the timestamp are ignored.
Result<VoicePacket> read_ping(std::span<const std::uint8_t> cursor) {
    const auto timestamp = read_varint(cursor);
    if (!timestamp) return timestamp.error();
    return Result<VoicePacket>(boost::system::in_place_value, VoicePing{static_cast<std::uint64_t>(*timestamp)});
}

float read_float_le(std::span<const std::uint8_t, 4> bytes) {
    std::uint32_t bits = 0;
    // Starts from the last byte, the most significant one, so the result doesn't depend on the
    // host's byte order. 00 00 80 3F becomes 0x3F800000, which is 1.0.
    for (std::size_t i = 4; i-- > 0;) bits = (bits << 8U) | bytes[i];
    return std::bit_cast<float>(bits);
}

void append_float_le(float value, std::vector<std::uint8_t>& out) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8U * i)));
}

// The type in bits 7..5 of a header; none for 5 to 7.
std::optional<VoicePacketType> packet_type(std::uint8_t header) {
    const unsigned type = header >> 5U;
    if (type > static_cast<unsigned>(VoicePacketType::Opus)) return std::nullopt;
    return static_cast<VoicePacketType>(type);
}

}  // namespace

std::vector<std::uint8_t> position_info_bytes(const VoicePosition& position) {
    std::vector<std::uint8_t> out;
    out.reserve(position_info_length);
    // The order x, y, z must match the offsets 0, 4 and 8 that voice_position reads.
    for (const float coordinate : {position.x, position.y, position.z}) append_float_le(coordinate, out);
    return out;
}

std::optional<VoicePosition> voice_position(const VoiceAudio& audio) {
    // Twelve bytes are the minimum; further ones are ignored.
    if (!audio.position_info || audio.position_info->size() < position_info_length) return std::nullopt;
    const std::span<const std::uint8_t> bytes(*audio.position_info);
    const VoicePosition position{read_float_le(bytes.subspan<0, 4>()), read_float_le(bytes.subspan<4, 4>()),
                                 read_float_le(bytes.subspan<8, 4>())};
    // Any bit pattern can arrive, including NaN and infinity, so one such coordinate discards the
    // whole position.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) return std::nullopt;
    return position;
}

std::vector<std::uint8_t> encode_voice_packet(const VoicePacket& packet) {
    std::vector<std::uint8_t> out;
    // Each alternative of VoicePacket needs its own append_packet overload, or this visit doesn't
    // compile.
    std::visit([&out](const auto& variant) { append_packet(variant, out); }, packet);
    return out;
}

Result<VoicePacket> decode_voice_packet(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return unexpected_end_of_voice_packet();
    const std::uint8_t header = bytes.front();
    const auto type = packet_type(header);
    if (!type) return Error("unknown voice packet type");
    const auto rest = bytes.subspan(1);
    if (*type == VoicePacketType::Ping) return read_ping(rest);
    return read_audio(*type, static_cast<std::uint8_t>(header & 0x1FU), rest);
}

// Salvages the speaker from audio that decode_voice_packet refused. It reads no further than the
// session id, so a damaged payload doesn't matter; pings and unknown types have no speaker to
// give.
std::optional<UnreadableVoice> unreadable_voice(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto type = packet_type(bytes.front());
    if (!type || *type == VoicePacketType::Ping) return std::nullopt;
    auto cursor = bytes.subspan(1);
    const auto session_id = read_varint(cursor);
    // The varint is signed and 64 bits wide, so the range is checked before narrowing:
    // 4,294,967,296 would otherwise become session 0.
    if (!session_id || *session_id < 0 || *session_id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return UnreadableVoice{static_cast<std::uint32_t>(*session_id)};
}

}  // namespace orvin::transport
