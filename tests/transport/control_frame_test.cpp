/*
 * Pins the control channel's wire format byte by byte, in both directions. Encoding is compared
 * with hand-written frames, and decoding is fed frames built by frame_of() rather than by the
 * encoder, so a mistake made alike in both halves still shows. The decoding tests tell three
 * outcomes apart: a message with its consumed length, nothing yet because bytes are lacking, and
 * an error. The last tests cover the texts made from decoded or built messages.
 */
#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvin::transport {
namespace {

using test::Bytes;
using test::concat;
using test::from_hex;
using test::text_bytes;

// The header is six bytes, big-endian: two for the type, four for the payload length. Type 11 with
// ten payload bytes starts 00 0b 00 00 00 0a.
Bytes frame_of(std::uint16_t type, const Bytes& payload) {
    Bytes header(control_frame_header_size);
    header[0] = static_cast<std::uint8_t>(type >> 8U);
    header[1] = static_cast<std::uint8_t>(type);
    for (std::size_t i = 0; i < 4; ++i) header[2 + i] = static_cast<std::uint8_t>(payload.size() >> (8U * (3 - i)));
    return concat({header, payload});
}

struct EncodeCase {
    std::string name;
    ControlMessage message;
    Bytes expected;
};

// Protobuf payloads are read as key, then value, where the key is field number × 8 + wire type: 0a
// is field 1 with a length (1 × 8 + 2), 28 is field 5 as a varint (5 × 8 + 0).
std::vector<EncodeCase> encode_cases() {
    // 0x102 needs a two-byte varint, 82 02: 2 + 2 × 128 = 258. The floats are little-endian, so
    // 12.0 is 00 00 40 41. Fields left at zero are still expected on the wire.
    PingFigures figures{0x102, 1, 2, 3, 4, 5, 12.0F};
    // In the voice target row, channels 3 and 4 get an entry each, while users 7 and 8 share one.
    // The tunnel row is no protobuf: 80 holds the Opus type and target 0, 05 is the sequence
    // number, and a0 00 is the varint 0x2000, the end-of-spurt bit with a length of 0. The
    // session, 9, is not written.
    return {
        {"Version", make_version_message(),
         frame_of(0, concat({from_hex("08 84 88 04  12 2b"), text_bytes("orvin-mumble-bridge/0.16 (seqgap+plc+spurt)"),
                             from_hex("1a 07"), text_bytes("Windows"), from_hex("22 02"), text_bytes("10")}))},
        {"Authenticate", make_authenticate_message("Ana"),
         frame_of(2, concat({from_hex("0a 03"), text_bytes("Ana"), from_hex("12 00  28 01")}))},
        {"PingKeepsZeroFields", make_ping_message({}),
         frame_of(3, from_hex("08 00 10 00 18 00 20 00 28 00 30 00 38 00  45 00 00 00 00  4d 00 00 00 00"
                              "  55 00 00 a0 40  5d 00 00 00 00"))},
        {"PingWithFigures", make_ping_message(figures),
         frame_of(3, from_hex("08 82 02 10 01 18 02 20 03 28 00 30 04 38 05  45 00 00 40 41  4d 00 00 00 00"
                              "  55 00 00 a0 40  5d 00 00 00 00"))},
        {"TextMessageToTheWholeTree", make_text_message("SDR:2100"),
         frame_of(11, concat({from_hex("20 00  2a 08"), text_bytes("SDR:2100")}))},
        {"TextMessageToUsersAndChannels", make_text_message("hi", TextAudience{.sessions = {5, 6}, .channels = {3}}),
         frame_of(11, concat({from_hex("10 05 10 06 18 03  2a 02"), text_bytes("hi")}))},
        {"TemporaryChannel", make_temporary_channel_message(0, "X"), frame_of(7, from_hex("10 00  1a 01 58  40 01"))},
        {"JoinChannel", make_join_channel_message(5), frame_of(9, from_hex("28 05"))},
        {"VoiceTargetOfChannelsAndUsers", make_voice_target_message(1, {3, 4}, {7, 8}),
         frame_of(19, from_hex("08 01  12 02 10 03  12 02 10 04  12 04 08 07 08 08"))},
        {"UDPTunnelEndOfSpurt",
         make_udp_tunnel_message(VoiceAudio{0, 9, 5, OpusPayload{{}, true}, std::nullopt}),
         frame_of(1, from_hex("80 05 a0 00"))},
        {"RawPacket", ControlMessage(RawControlPacket{26, {1, 2, 3}}), frame_of(26, from_hex("01 02 03"))},
    };
}

class EncodeControlFrame : public ::testing::TestWithParam<EncodeCase> {};

// Whole frames are compared, so field order and explicit zeros count too, which a parser would not
// notice.
TEST_P(EncodeControlFrame, WritesTheMessageAsTabled) {
    EXPECT_EQ(encode_control_frame(GetParam().message), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(SentMessages, EncodeControlFrame, ::testing::ValuesIn(encode_cases()),
                         test::CaseName());

// The frame must be whole and parsed as its own type; types with required fields
// get just those.
struct TypeCase {
    std::uint16_t type;
    const char* payload_hex;
};

class DecodeEveryType : public ::testing::TestWithParam<TypeCase> {};

// Known types sit in the variant at their own number, and the numbers beyond share the raw
// alternative. So 65535 is expected at index known_control_types, while control_type_number()
// still gives 65535.
TEST_P(DecodeEveryType, YieldsItsOwnAlternative) {
    const Bytes frame = frame_of(GetParam().type, from_hex(GetParam().payload_hex));
    const auto decoded = decode_control_frame(frame);
    // The outer result holds an error, the inner optional is empty while bytes are lacking; both
    // are checked before the message is touched.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ((*decoded)->consumed, frame.size());
    EXPECT_EQ(control_type_number((*decoded)->message), GetParam().type);
    EXPECT_EQ((*decoded)->message.index(), std::min<std::size_t>(GetParam().type, known_control_types));
}

// A required field only has to be present: 2a 00, an empty string in field 5, is enough for type
// 11. Type 1 carries a voice packet instead of protobuf, here a ping with timestamp 5.
INSTANTIATE_TEST_SUITE_P(
    KnownAndRaw, DecodeEveryType,
    ::testing::Values(TypeCase{0, ""}, TypeCase{1, "20 05"}, TypeCase{2, ""}, TypeCase{3, ""}, TypeCase{4, ""},
                      TypeCase{5, ""}, TypeCase{6, "08 01"}, TypeCase{7, ""}, TypeCase{8, "08 01"}, TypeCase{9, ""},
                      TypeCase{10, ""}, TypeCase{11, "2a 00"}, TypeCase{12, ""}, TypeCase{13, "08 01"},
                      TypeCase{14, ""}, TypeCase{15, ""}, TypeCase{16, "0a 00"}, TypeCase{17, "1a 00"},
                      TypeCase{18, ""}, TypeCase{19, ""}, TypeCase{20, ""}, TypeCase{21, "08 00 10 00 18 01"},
                      TypeCase{22, ""}, TypeCase{23, ""}, TypeCase{24, ""}, TypeCase{25, ""}, TypeCase{26, "01 02"},
                      TypeCase{65535, ""}));

// As protobuf, 0a 0b would promise eleven bytes that are not there; a raw packet is not parsed, so
// it passes.
TEST(DecodeControlFrame, RawPacketKeepsItsPayload) {
    const auto decoded = decode_control_frame(frame_of(26, from_hex("0a 0b")));
    ASSERT_TRUE(decoded.has_value() && decoded->has_value());
    EXPECT_EQ(std::get<RawControlPacket>((*decoded)->message), (RawControlPacket{26, {0x0A, 0x0B}}));
}

TEST(DecodeControlFrame, FrameSplitAcrossReadsYieldsNothingUntilItsLastByte) {
    const Bytes first = encode_control_frame(make_text_message("CELL:Riverside"));
    const Bytes stream = concat({first, encode_control_frame(make_version_message())});
    // Goes from 0 bytes to one short of the frame. A partial header and a partial payload must
    // both mean "wait", not an error.
    for (std::size_t available = 0; available < first.size(); ++available) {
        const auto decoded = decode_control_frame(std::span(stream).first(available));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_FALSE(decoded->has_value()) << available << " bytes";
    }
    for (const std::size_t available : {first.size(), stream.size()}) {
        const auto decoded = decode_control_frame(std::span(stream).first(available));
        ASSERT_TRUE(decoded.has_value() && decoded->has_value());
        // Bytes of the next frame must not be counted, or a caller that skips `consumed` bytes
        // would lose its start.
        EXPECT_EQ((*decoded)->consumed, first.size());
        EXPECT_EQ(std::get<mumble_proto::TextMessage>((*decoded)->message).message(), "CELL:Riverside");
    }
}

struct LengthCase {
    const char* header_hex;
    bool too_long;
};

class FrameLengthLimit : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthLimit, IsDecidedFromTheHeaderAlone) {
    const auto decoded = decode_control_frame(from_hex(GetParam().header_hex));
    if (GetParam().too_long) {
        ASSERT_TRUE(decoded.has_error());
        EXPECT_EQ(decoded.error().message(), "packet too long");
    } else {
        ASSERT_TRUE(decoded.has_value());
        EXPECT_FALSE(decoded->has_value());
    }
}

// The largest length let through is 0x7fffff, 8388607 bytes; one more is refused. The limit holds
// for the voice tunnel and for unknown types as well.
INSTANTIATE_TEST_SUITE_P(Limit, FrameLengthLimit,
                         ::testing::Values(LengthCase{"00 0b 00 7f ff ff", false}, LengthCase{"00 0b 00 80 00 00", true},
                                           LengthCase{"00 01 ff ff ff ff", true}, LengthCase{"ff ff 00 80 00 00", true}));

struct BadPayloadCase {
    std::string name;
    std::uint16_t type;
    Bytes payload;
    std::string error;
};

std::vector<BadPayloadCase> bad_payload_cases() {
    const std::string missing = " message lacks a required field";
    // Two kinds of failure: payloads that parse but lack a field, and bytes that do not parse. A
    // gap in a nested entry is blamed on the outer message, as in the ban list row. In the
    // malformed rows, 08 is a key without a value, 1a 05 41 promises five bytes and has one, and
    // 0c ends a group never begun. In the voice row, a0 carries packet type 5.
    return {
        {"TextMessageWithoutText", 11, from_hex("08 07"), "TextMessage" + missing},
        {"ChannelRemoveEmpty", 6, {}, "ChannelRemove" + missing},
        {"UserRemoveWithoutSession", 8, from_hex("10 01"), "UserRemove" + missing},
        {"AclEmpty", 13, {}, "ACL" + missing},
        {"CodecVersionWithoutPreferAlpha", 21, from_hex("08 01 10 02"), "CodecVersion" + missing},
        {"ContextActionModifyEmpty", 16, {}, "ContextActionModify" + missing},
        {"ContextActionEmpty", 17, {}, "ContextAction" + missing},
        {"BanEntryWithoutMask", 10, from_hex("0a 02 0a 00"), "BanList" + missing},
        {"UserListUserWithoutId", 18, from_hex("0a 00"), "UserList" + missing},
        {"TruncatedVarint", 5, from_hex("08"), "malformed ServerSync message"},
        {"StringPastTheEnd", 9, from_hex("1a 05 41"), "malformed UserState message"},
        {"EndGroupWithoutStart", 7, from_hex("0c"), "malformed ChannelState message"},
        {"BadVoicePacket", 1, from_hex("a0 01"), "UDPTunnel voice packet: unknown voice packet type"},
    };
}

class RejectControlPayload : public ::testing::TestWithParam<BadPayloadCase> {};

// The frame is whole, so more bytes could not mend it: the answer must be an error, not an empty
// optional.
TEST_P(RejectControlPayload, IsAStreamError) {
    const auto decoded = decode_control_frame(frame_of(GetParam().type, GetParam().payload));
    ASSERT_TRUE(decoded.has_error());
    EXPECT_EQ(decoded.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Payloads, RejectControlPayload, ::testing::ValuesIn(bad_payload_cases()),
                         test::CaseName());

// Uses EXPECT because ASSERT needs a function returning void. A message of another type makes
// std::get throw, which fails the test.
template <class Message>
Message decode_as(std::uint16_t type, const Bytes& payload) {
    const auto decoded = decode_control_frame(frame_of(type, payload));
    EXPECT_TRUE(decoded.has_value() && decoded->has_value());
    return std::get<Message>((*decoded)->message);
}

TEST(DecodeControlFrame, SkipsUnknownFields) {
    // The added fields are 111, a varint (f8 06 is 888 = 111 × 8), and 112, two bytes with a
    // length. Both wire types have to be stepped over.
    const auto user = decode_as<mumble_proto::UserState>(9, concat({from_hex("08 07 1a 03"), text_bytes("Ana"),
                                                                    from_hex("f8 06 01  82 07 02 aa bb")}));
    EXPECT_EQ(user.session(), 7U);
    EXPECT_EQ(user.name(), "Ana");
}

TEST(DecodeControlFrame, ReadsRepeatedIntegersPackedOrUnpacked) {
    // Field 4 twice as a varint (key 20), then once as a block of two bytes (key 22). The 2a 01 78
    // added below is the required text, "x".
    for (const char* tree_ids : {"20 00 20 05", "22 02 00 05"}) {
        const auto text = decode_as<mumble_proto::TextMessage>(11, concat({from_hex(tree_ids), from_hex("2a 01 78")}));
        ASSERT_EQ(text.tree_id_size(), 2) << tree_ids;
        EXPECT_EQ(text.tree_id(0), 0U);
        EXPECT_EQ(text.tree_id(1), 5U);
    }
}

TEST(DecodeControlFrame, UdpTunnelCarriesAServerToClientVoicePacket) {
    // Towards the client the session follows the first byte: 07 is the session, 05 the sequence
    // number, 01 the length and aa the Opus data.
    const auto packet = decode_as<VoicePacket>(1, from_hex("80 07 05 01 aa"));
    EXPECT_EQ(packet, VoicePacket(VoiceAudio{0, 7, 5, OpusPayload{{0xAA}, false}, std::nullopt}));
}

struct RejectNameCase {
    const char* payload_hex;
    const char* name;
};

class RejectTypeName : public ::testing::TestWithParam<RejectNameCase> {};

TEST_P(RejectTypeName, NamesKnownValuesAndNoneOtherwise) {
    EXPECT_EQ(reject_type_name(decode_as<mumble_proto::Reject>(4, from_hex(GetParam().payload_hex))),
              GetParam().name);
}

// An absent type reads as None, and so do 9 and 42 (2a), which have no name here.
INSTANTIATE_TEST_SUITE_P(Values, RejectTypeName,
                         ::testing::Values(RejectNameCase{"", "None"}, RejectNameCase{"08 01", "WrongVersion"},
                                           RejectNameCase{"08 05", "UsernameInUse"},
                                           RejectNameCase{"08 08", "AuthenticatorFail"},
                                           RejectNameCase{"08 09", "None"}, RejectNameCase{"08 2a", "None"}));

mumble_proto::UserState user_state(std::uint32_t session, const std::string& name) {
    mumble_proto::UserState user;
    user.set_session(session);
    user.set_name(name);
    return user;
}

struct DescribeCase {
    ControlMessage message;
    const char* text;
};

class DescribeControlMessage : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeControlMessage, GivesTheTypeNameWithItsFields) {
    EXPECT_EQ(describe_control_message(GetParam().message), GetParam().text);
}

// Protobuf fields appear by number, and unset ones are left out, so an empty message shows bare
// brackets. Audio and raw payloads are given as counts rather than contents, and position data is
// mentioned when there is some.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DescribeControlMessage,
    ::testing::Values(
        DescribeCase{user_state(7, "Ana"), "UserState(1: 7 3: \"Ana\")"},
        DescribeCase{mumble_proto::PermissionQuery(), "PermissionQuery()"},
        DescribeCase{make_udp_tunnel_message(VoicePing{42}), "UDPTunnel(Ping(timestamp: 42))"},
        DescribeCase{make_udp_tunnel_message(VoiceAudio{1, 7, 5, OpusPayload{{1, 2}, true}, Bytes(12)}),
                     "UDPTunnel(Audio(target: 1 session_id: 7 seq_num: 5 Opus: 2 bytes terminator: true "
                     "position_info: 12 bytes))"},
        DescribeCase{make_udp_tunnel_message(
                         VoiceAudio{0, 7, 5, FramedPayload{FramedCodec::Speex, {{1}, {2}}}, std::nullopt}),
                     "UDPTunnel(Audio(target: 0 session_id: 7 seq_num: 5 Speex: 2 frames))"},
        DescribeCase{RawControlPacket{26, {1, 2, 3}}, "RawControlPacket(id: 26 payload: 3 bytes)"}));

}  // namespace
}  // namespace orvin::transport
