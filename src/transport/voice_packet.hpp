#pragma once
// Mumble legacy voice packets: the same bytes travel inside UDPTunnel control
// messages and, encrypted, as UDP datagrams.
#include "common/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace orvin::transport {

// Header bits 7..5 of a voice packet; 5 to 7 are invalid.
enum class VoicePacketType : std::uint8_t { CeltAlpha = 0, Ping = 1, Speex = 2, CeltBeta = 3, Opus = 4 };

struct VoicePing {
    std::uint64_t timestamp = 0;

    friend bool operator==(const VoicePing&, const VoicePing&) = default;
};

// Opus data is written with its length in 13 bits: longer data is cut to 8191 bytes
// (an Opus frame is at most 1275 bytes).
struct OpusPayload {
    std::vector<std::uint8_t> data;
    bool terminator = false;  // the last packet of a talk spurt

    friend bool operator==(const OpusPayload&, const OpusPayload&) = default;
};

// The codecs whose payload is a list of frames; values are their header types.
enum class FramedCodec : std::uint8_t { CeltAlpha = 0, Speex = 2, CeltBeta = 3 };

// CELT and Speex payloads: a list of frames of at most 127 bytes each (longer ones
// are cut when written). The bridge only reads these.
struct FramedPayload {
    FramedCodec codec = FramedCodec::CeltAlpha;
    std::vector<std::vector<std::uint8_t>> frames;

    friend bool operator==(const FramedPayload&, const FramedPayload&) = default;
};

using AudioPayload = std::variant<OpusPayload, FramedPayload>;

struct VoiceAudio {
    std::uint8_t target = 0;      // 5 bits
    std::uint32_t session_id = 0; // the speaker; only present in server-to-client packets
    std::uint64_t seq_num = 0;
    AudioPayload payload;
    std::optional<std::vector<std::uint8_t>> position_info;  // whatever follows the payload

    friend bool operator==(const VoiceAudio&, const VoiceAudio&) = default;
};

using VoicePacket = std::variant<VoicePing, VoiceAudio>;

struct VoicePosition {
    float x = 0;
    float y = 0;
    float z = 0;

    friend bool operator==(const VoicePosition&, const VoicePosition&) = default;
};

// The 12-byte position_info: x, y, z as little-endian IEEE-754 floats.
std::vector<std::uint8_t> position_info_bytes(const VoicePosition& position);

// A position exists only when position_info holds at least 12 bytes whose first
// three little-endian floats are finite; further bytes are ignored.
std::optional<VoicePosition> voice_position(const VoiceAudio& audio);

// Client-to-server form: no session id.
std::vector<std::uint8_t> encode_voice_packet(const VoicePacket& packet);

// Server-to-client form: Audio packets carry the speaker's session id. Fails with
// "unknown voice packet type" for header types 5 to 7 and with an unexpected-end
// error when a varint, the Opus data or a frame runs past the end.
Result<VoicePacket> decode_voice_packet(std::span<const std::uint8_t> bytes);

// A received Audio packet that does not decode but names its speaker: the server writes the
// sender's session right after the header byte, whatever follows, so the fault is the sender's.
struct UnreadableVoice {
    std::uint32_t session_id = 0;

    friend bool operator==(const UnreadableVoice&, const UnreadableVoice&) = default;
};

// The speaker of received bytes that `decode_voice_packet` refused, when an Audio header and a
// session id can still be read off their front.
std::optional<UnreadableVoice> unreadable_voice(std::span<const std::uint8_t> bytes);

// What came from the server's voice: a packet, or the speaker of one that did not decode.
using ArrivingVoice = std::variant<VoicePacket, UnreadableVoice>;

}  // namespace orvin::transport
