/*
 * Checks the voice packet codec byte by byte through tables of named cases, each run as its own
 * parameterised test. Encoding and decoding have separate tables because the two directions
 * differ: a packet from the server carries the sender's session after the header, one from the
 * client does not. Malformed input must fail with a given message and still yield the speaker
 * where the session could be read. The last table covers turning the raw position bytes, which
 * decoding passes on unchecked, into coordinates.
 */
#include "transport/voice_packet.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace orvin::transport {
namespace {

using test::Bytes;
using test::concat;
using test::from_hex;

// Leaves target and session at 0. The client form does not write the session, so encode cases need
// no value there.
VoiceAudio opus_audio(std::uint64_t seq_num, Bytes data, bool terminator = false) {
    return VoiceAudio{0, 0, seq_num, OpusPayload{std::move(data), terminator}, std::nullopt};
}

struct EncodeCase {
    // Becomes part of the test's name, so GoogleTest needs it unique within its table and made of
    // letters, digits and underscores.
    std::string name;
    VoicePacket packet;
    Bytes expected;
};

// The Opus length shares its number with the terminator flag, bit 0x2000: an empty last packet
// writes 0x2000 as a0 00, and 300 bytes write 0x12c as 81 2c. Only 13 bits are left for the
// length, so 9000 bytes are cut to 8191 (9f ff) rather than spilling into the flag.
std::vector<EncodeCase> encode_cases() {
    VoiceAudio positioned = opus_audio(1, {0xAA});
    // Floats go out little-endian: 1.0 is 0x3f800000, written 00 00 80 3f.
    positioned.position_info = position_info_bytes({1.0F, -2.5F, 0.0F});
    VoiceAudio targeted = opus_audio(1, {});
    // The header byte holds the type in its top three bits and the target in the low five, so 0x3F
    // is masked to 0x1F and gives 0x80 | 0x1F = 9f; the type stays intact.
    targeted.target = 0x3F;
    // In the framed codecs each frame has a one-byte header: seven bits of length, plus 0x80 when
    // another frame follows. {1, 2} then {3} gives 82 01 02 01 03, and a frame of 130 bytes is cut
    // to 127. An empty list still needs a last frame, hence the single 00.
    return {
        {"EndOfSpurt", opus_audio(5, {}, true), from_hex("80 05 a0 00")},
        {"Opus300Bytes", opus_audio(5, Bytes(300, 0x11)), concat({from_hex("80 05 81 2c"), Bytes(300, 0x11)})},
        {"OpusCutTo8191Bytes", opus_audio(5, Bytes(9000, 0x22)), concat({from_hex("80 05 9f ff"), Bytes(8191, 0x22)})},
        {"Position", positioned, from_hex("80 01 01 aa  00 00 80 3f  00 00 20 c0  00 00 00 00")},
        {"TargetKeepsFiveBits", targeted, from_hex("9f 01 00")},
        {"PingWithNineByteTimestamp", VoicePing{0x1122334455}, from_hex("20 f4 00 00 00 11 22 33 44 55")},
        {"CeltFrames", VoiceAudio{0, 0, 2, FramedPayload{FramedCodec::CeltAlpha, {{1, 2}, {3}}}, std::nullopt},
         from_hex("00 02 82 01 02 01 03")},
        {"SpeexWithoutFramesSendsOneEmptyFrame", VoiceAudio{0, 0, 2, FramedPayload{FramedCodec::Speex, {}}, std::nullopt},
         from_hex("40 02 00")},
        {"CeltBetaFrameCutTo127Bytes",
         VoiceAudio{0, 0, 2, FramedPayload{FramedCodec::CeltBeta, {Bytes(130, 0x33)}}, std::nullopt},
         concat({from_hex("60 02 7f"), Bytes(127, 0x33)})},
    };
}

class EncodeVoicePacket : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeVoicePacket, WritesTheClientToServerForm) {
    EXPECT_EQ(encode_voice_packet(GetParam().packet), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncodeVoicePacket, ::testing::ValuesIn(encode_cases()),
                         test::CaseName());

struct DecodeCase {
    std::string name;
    Bytes bytes;
    VoicePacket expected;
};

// Whatever follows the audio payload is kept as position info without a length check, so a lone ff
// is accepted here. The length c0 60 00 is 0x6000: the flag 0x2000 plus 0x4000 bytes of data, more
// than the encoder itself would write.
std::vector<DecodeCase> decode_cases() {
    const Bytes position = from_hex("00 00 80 3f 00 00 20 c0 00 00 00 00");
    return {
        {"Opus", from_hex("80 07 05 03 aa bb cc"),
         VoiceAudio{0, 7, 5, OpusPayload{{0xAA, 0xBB, 0xCC}, false}, std::nullopt}},
        {"EndOfSpurt", from_hex("80 07 06 a0 00"), VoiceAudio{0, 7, 6, OpusPayload{{}, true}, std::nullopt}},
        {"TargetAndPositionInfo", concat({from_hex("83 07 05 01 aa"), position}),
         VoiceAudio{3, 7, 5, OpusPayload{{0xAA}, false}, position}},
        {"LengthWithTerminatorBitAndAllDataPresent", concat({from_hex("80 01 02 c0 60 00"), Bytes(0x4000, 0x44)}),
         VoiceAudio{0, 1, 2, OpusPayload{Bytes(0x4000, 0x44), true}, std::nullopt}},
        {"CeltFramesThenPositionInfo", from_hex("00 07 05 82 01 02 01 03 ff"),
         VoiceAudio{0, 7, 5, FramedPayload{FramedCodec::CeltAlpha, {{1, 2}, {3}}}, Bytes{0xFF}}},
        {"SpeexEmptyFrame", from_hex("40 07 05 00"),
         VoiceAudio{0, 7, 5, FramedPayload{FramedCodec::Speex, {{}}}, std::nullopt}},
        {"PingIgnoresTrailingBytes", from_hex("20 05 ee ee"), VoicePing{5}},
    };
}

class DecodeVoicePacket : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeVoicePacket, ReadsTheServerToClientForm) {
    const auto decoded = decode_voice_packet(GetParam().bytes);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeVoicePacket, ::testing::ValuesIn(decode_cases()),
                         test::CaseName());

// A packet that does not decode, why, and the speaker it still names (the server writes the
// sender's session right after the header).
struct RejectCase {
    std::string name;
    Bytes bytes;
    std::string error;
    std::optional<std::uint32_t> speaker;
};

// A session is named only if the type is known and the number fits 32 bits: f4 00 00 00 01 00 00
// 00 00 is 2^32 and names nobody. The short Opus case has 0x3FFF of its 0x4000 bytes, one too few.
// Negative and huge lengths must end as a plain error, not as a read or an allocation of that
// size.
std::vector<RejectCase> reject_cases() {
    const std::string unexpected_end = "unexpected end of voice packet";
    const std::string unknown_type = "unknown voice packet type";
    return {
        {"Empty", {}, unexpected_end, std::nullopt},
        {"Type5", from_hex("a0 07 05 00"), unknown_type, std::nullopt},
        {"Type6", from_hex("c0"), unknown_type, std::nullopt},
        {"Type7", from_hex("ff 01 02"), unknown_type, std::nullopt},
        {"OpusHeaderOnly", from_hex("80"), unexpected_end, std::nullopt},
        {"OpusSessionOnly", from_hex("80 05"), unexpected_end, 5},
        {"OpusSessionBeyond32Bits", from_hex("80 f4 00 00 00 01 00 00 00 00"), unexpected_end, std::nullopt},
        {"OpusShortOfTerminatedLength", concat({from_hex("80 01 02 c0 60 00"), Bytes(0x3FFF, 0x44)}), unexpected_end, 1},
        {"OpusNegativeLength", from_hex("80 01 02 fc aa"), unexpected_end, 1},
        {"OpusHugeLength", from_hex("80 01 02 f4 7f ff ff ff ff ff ff ff aa"), unexpected_end, 1},
        {"FrameListWithoutLastFrame", from_hex("00 07 05 82 01 02"), unexpected_end, 7},
        {"PingWithoutTimestamp", from_hex("20"), unexpected_end, std::nullopt},
    };
}

class RejectVoicePacket : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectVoicePacket, FailsWithItsReasonAndNamesItsSpeaker) {
    const auto decoded = decode_voice_packet(GetParam().bytes);
    ASSERT_TRUE(decoded.has_error());
    EXPECT_EQ(decoded.error().message(), GetParam().error);
    // Works from the same raw bytes, independently of the failed decode, so a speaker can be named
    // although no packet came out.
    const auto unreadable = unreadable_voice(GetParam().bytes);
    EXPECT_EQ(unreadable ? std::optional(unreadable->session_id) : std::nullopt, GetParam().speaker);
}

INSTANTIATE_TEST_SUITE_P(Malformed, RejectVoicePacket, ::testing::ValuesIn(reject_cases()),
                         test::CaseName());

// Neither packet has position info, because a cut inside that optional tail would still decode.
// The sequence number 85 03 takes two bytes, so length 3 cuts through the middle of a number;
// length 6 of the second packet ends after a frame whose 82 promised another.
TEST(DecodeVoicePacket, EveryTruncationBeforeTheEndOfThePayloadFails) {
    for (const Bytes& packet : {from_hex("80 07 85 03 03 aa bb cc"), from_hex("00 07 05 82 01 02 01 03")}) {
        for (std::size_t length = 0; length < packet.size(); ++length) {
            const auto decoded = decode_voice_packet(std::span(packet).first(length));
            ASSERT_TRUE(decoded.has_error()) << "length " << length;
            EXPECT_EQ(decoded.error().message(), "unexpected end of voice packet");
        }
    }
}

struct PositionCase {
    std::string name;
    std::optional<Bytes> position_info;
    std::optional<VoicePosition> expected;
};

// Writes NaN and infinity as they are, which lets the table build positions that the reader has to
// refuse.
Bytes position_with(float x, float y, float z) { return position_info_bytes({x, y, z}); }

std::vector<PositionCase> position_cases() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 30000 shows that large finite coordinates pass: the rule is about being finite, not about a
    // range.
    const Bytes twelve = position_with(1.0F, -2.5F, 30000.0F);
    return {
        {"Absent", std::nullopt, std::nullopt},
        {"ElevenBytes", Bytes(twelve.begin(), twelve.end() - 1), std::nullopt},
        {"TwelveBytes", twelve, VoicePosition{1.0F, -2.5F, 30000.0F}},
        {"ExtraBytesIgnored", concat({twelve, from_hex("01 02 03 04")}), VoicePosition{1.0F, -2.5F, 30000.0F}},
        {"NaNX", position_with(nan, 0, 0), std::nullopt},
        {"InfiniteY", position_with(0, inf, 0), std::nullopt},
        {"NegativeInfiniteZ", position_with(0, 0, -inf), std::nullopt},
    };
}

class VoicePositionRule : public ::testing::TestWithParam<PositionCase> {};

// One bad coordinate discards the whole position, and so does a missing byte; bytes after the
// twelfth do not matter.
TEST_P(VoicePositionRule, NeedsTwelveBytesOfFiniteFloats) {
    VoiceAudio audio = opus_audio(1, {});
    audio.position_info = GetParam().position_info;
    EXPECT_EQ(voice_position(audio), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VoicePositionRule, ::testing::ValuesIn(position_cases()),
                         test::CaseName());

}  // namespace
}  // namespace orvin::transport
