/*
 * Drives two or more crypt states against each other in memory: one end encrypts, and the tests
 * choose which datagrams reach the other end, in what order and with what damage. Both ends share
 * a key and hold mirrored nonces, so one side's encrypt nonce is the other's decrypt nonce.
 * Encrypting steps the sender's nonce by one, so position in the stream follows from the order of
 * encrypt calls, not from the packet's content. The good, late and lost counters, compared as one
 * value, show how each delivery was classified, and a rejected delivery must leave them untouched.
 */
#include "transport/voice_crypt_state.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace orvin::transport {
namespace {

using test::Bytes;
using test::block_from_hex;
using test::from_hex;

const Block128 key = block_from_hex("2b7e151628aed2a6abf7158809cf4f3c");
// Byte 0 close to wrapping, so that runs of datagrams carry into byte 1.
const Block128 server_nonce = block_from_hex("f0 01 00000000000000000000000000 00");
const Block128 client_nonce = block_from_hex("0a 0b 0c0d0e0f101112131415161718 19");

// A snapshot of the three counters, so a test compares them in one assertion and a mismatch prints
// all three by name.
struct Counters {
    std::uint32_t good = 0;
    std::uint32_t late = 0;
    std::uint32_t lost = 0;

    friend bool operator==(const Counters&, const Counters&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Counters& c) {
        return out << "good " << c.good << " late " << c.late << " lost " << c.lost;
    }
};

Counters counters_of(const VoiceCryptState& state) { return {state.good(), state.late(), state.lost()}; }

// The encrypt nonce comes first and the decrypt nonce second; the two ends of a link pass the same
// pair in opposite order. A failed create makes value() fail here rather than in a later
// assertion.
VoiceCryptState make_state(const Block128& encrypt_nonce, const Block128& decrypt_nonce) {
    return VoiceCryptState::create(key, encrypt_nonce, decrypt_nonce).value();
}

// The index is cut to one byte, so packets 0 to 255 differ from one another and packet 256 would
// equal packet 0. The tests stay below that, which lets a wrongly matched datagram show up as
// wrong content.
Bytes voice_packet(std::size_t index) { return {0x80, static_cast<std::uint8_t>(index), 0x01, 0xAA}; }

// The server's side of the link and the bridge's receiving side.
class VoiceLink : public ::testing::Test {
protected:
    // Datagrams 0 .. count-1 as the server sends them: nonces server_nonce + 1 onwards.
    std::vector<Bytes> server_datagrams(std::size_t count) {
        std::vector<Bytes> datagrams;
        // Each encrypt call advances the server's nonce, so datagrams are made in sending order
        // here and a test then delivers them in any order it likes. A second call continues from
        // where the first stopped.
        for (std::size_t i = 0; i < count; ++i) datagrams.push_back(server.encrypt(voice_packet(i)));
        return datagrams;
    }

    void expect_accepted(const Bytes& datagram, std::size_t index) {
        const auto plain = bridge.decrypt(datagram);
        // A failed ASSERT returns from this helper alone, before the empty result is dereferenced;
        // the calling test carries on with its next step.
        ASSERT_TRUE(plain.has_value()) << "datagram " << index << ": "
                                       << voice_decrypt_error_name(plain.error());
        EXPECT_EQ(*plain, voice_packet(index));
    }

    void expect_rejected(const Bytes& datagram, VoiceDecryptError reason) {
        // Taken before the attempt, so the last check proves that a rejected datagram changed none
        // of the three counters. The reasons are compared by name to give readable failure output.
        const Counters before = counters_of(bridge);
        const auto plain = bridge.decrypt(datagram);
        ASSERT_TRUE(plain.has_error());
        EXPECT_EQ(voice_decrypt_error_name(plain.error()), voice_decrypt_error_name(reason));
        EXPECT_EQ(counters_of(bridge), before);
    }

    VoiceCryptState server = make_state(server_nonce, client_nonce);
    VoiceCryptState bridge = make_state(client_nonce, server_nonce);
};

struct KnownDatagram {
    const char* client_nonce;
    const char* datagram;
};

class EncryptKnownDatagram : public ::testing::TestWithParam<KnownDatagram> {};

// Computed by tests/transport/ocb2_reference_vectors.py. The client nonce is
// incremented before use: over two bytes, over the 64-bit halves, and round to zero.
TEST_P(EncryptKnownDatagram, MatchesTheIndependentReferenceAndDecryptsInOrder) {
    const Block128 nonce = block_from_hex(GetParam().client_nonce);
    // Encryption uses the first nonce alone, so the decrypt side can stay zero. The receiver below
    // starts from the same nonce the sender had before its increment, which makes this datagram
    // the next in order.
    VoiceCryptState sender = make_state(nonce, Block128{});
    const Bytes datagram = sender.encrypt(from_hex("80 05 a0 00"));
    EXPECT_EQ(datagram, from_hex(GetParam().datagram));

    VoiceCryptState receiver = make_state(Block128{}, nonce);
    const auto plain = receiver.decrypt(datagram);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, from_hex("80 05 a0 00"));
    EXPECT_EQ(counters_of(receiver), (Counters{1, 0, 0}));
}

// Each nonce starts with ff, so each datagram starts with the incremented byte 00. The carry from
// ff ff 01 gives 00 00 02; eight ff bytes carry into byte 8; sixteen wrap to all zeros.
INSTANTIATE_TEST_SUITE_P(CounterCarries, EncryptKnownDatagram,
                         ::testing::Values(KnownDatagram{"ffff0100000000000000000000000000", "00af039357deb642"},
                                           KnownDatagram{"ffffffffffffffff0000000000000000", "00fc8b778d3e518e"},
                                           KnownDatagram{"ffffffffffffffffffffffffffffffff", "00db707c9c3fe8a3"}));

TEST(VoiceCryptState, LateDatagramBorrowsAcrossTheWholeCounter) {
    // The receiver's counter is 2^64; the sender's first datagram uses 2^64 - 1 = ff x8 00 x8.
    VoiceCryptState sender = make_state(block_from_hex("feffffffffffffff 0000000000000000"), client_nonce);
    VoiceCryptState receiver = make_state(client_nonce, block_from_hex("0000000000000000 0100000000000000"));
    // The datagram carries the low nonce byte ff while the receiver stands at 00, a distance of
    // -1. To rebuild the full nonce the receiver must borrow down from byte 8 through all the
    // lower bytes; a shorter borrow would give another nonce and fail the tag.
    const auto plain = receiver.decrypt(sender.encrypt(voice_packet(0)));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, voice_packet(0));
    EXPECT_EQ(counters_of(receiver).late, 1U);
}

TEST_F(VoiceLink, CarriesPacketsOfEveryBlockShape) {
    // Lengths on both sides of the 16-byte block edge: empty, a partial block, whole blocks, and
    // whole blocks with a remainder. The fill starts at the length itself, so packets of different
    // sizes also differ in content.
    for (const std::size_t length : {0, 1, 15, 16, 17, 32, 33, 60, 300}) {
        Bytes packet(length);
        std::generate(packet.begin(), packet.end(), [n = length]() mutable { return static_cast<std::uint8_t>(n++); });
        const Bytes datagram = server.encrypt(packet);
        ASSERT_EQ(datagram.size(), length + VoiceCryptState::header_size);
        const auto plain = bridge.decrypt(datagram);
        ASSERT_TRUE(plain.has_value()) << length;
        EXPECT_EQ(*plain, packet);
    }
    EXPECT_EQ(counters_of(bridge), (Counters{9, 0, 0}));
}

TEST_F(VoiceLink, InOrderDatagramsCarryAcrossTheNonceByteWrap) {
    // The nonce byte starts at f0, so datagram 14 carries ff and datagram 15 carries 00 with a
    // carry into byte 1. Without that carry, everything from datagram 15 on would fail its tag.
    const auto datagrams = server_datagrams(40);
    for (std::size_t i = 0; i < datagrams.size(); ++i) expect_accepted(datagrams[i], i);
    EXPECT_EQ(counters_of(bridge), (Counters{40, 0, 0}));
}

TEST_F(VoiceLink, AheadCountsTheSkippedAsLostAndLateGivesOneBack) {
    const auto datagrams = server_datagrams(7);
    expect_accepted(datagrams[0], 0);
    // Datagrams 1 to 4 were skipped, so lost rises by 4. When datagram 2 turns up afterwards it
    // counts as good and late, and lost drops to 3.
    expect_accepted(datagrams[5], 5);  // d = 5
    EXPECT_EQ(counters_of(bridge), (Counters{2, 0, 4}));
    expect_accepted(datagrams[2], 2);  // d = -3
    EXPECT_EQ(counters_of(bridge), (Counters{3, 1, 3}));
    // The late one did not move the newest nonce back: the next is in order.
    expect_accepted(datagrams[6], 6);
    EXPECT_EQ(counters_of(bridge), (Counters{4, 1, 3}));
}

struct BehindCase {
    std::size_t behind;
    bool accepted;
};

class BehindTheNewest : public VoiceLink, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(BehindTheNewest, IsTriedUpTo29AndLateFrom30) {
    const auto datagrams = server_datagrams(31);
    // The first delivery is already 31 ahead of the starting nonce, so 30 datagrams count as lost.
    // Taking datagram 1, which is 29 behind, gives one back and leaves 29; datagram 0 is 30 behind
    // and is refused.
    expect_accepted(datagrams[30], 30);
    const std::size_t index = 30 - GetParam().behind;
    if (GetParam().accepted) {
        expect_accepted(datagrams[index], index);
        EXPECT_EQ(counters_of(bridge), (Counters{2, 1, 29}));
    } else {
        expect_rejected(datagrams[index], VoiceDecryptError::Late);
    }
}

INSTANTIATE_TEST_SUITE_P(Limit, BehindTheNewest, ::testing::Values(BehindCase{29, true}, BehindCase{30, false}));

// The nonce byte distance is read as a signed byte: 127 is ahead, 128 is -128.
struct DistanceCase {
    std::size_t distance;
    bool accepted;
};

class NonceByteDistance : public VoiceLink, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(NonceByteDistance, IsReadAsASignedByte) {
    const auto datagrams = server_datagrams(GetParam().distance);
    // The first datagram is at distance 1, so the one at distance n has index n - 1. At 127 the
    // 126 before it count as lost. At 128 the byte difference 0x80 reads as -128, so a datagram
    // that is really ahead is refused as late.
    const std::size_t index = GetParam().distance - 1;
    if (GetParam().accepted) {
        expect_accepted(datagrams[index], index);
        EXPECT_EQ(counters_of(bridge), (Counters{1, 0, static_cast<std::uint32_t>(index)}));
    } else {
        expect_rejected(datagrams[index], VoiceDecryptError::Late);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, NonceByteDistance, ::testing::Values(DistanceCase{127, true}, DistanceCase{128, false}));

TEST_F(VoiceLink, AcceptedDatagramsAreRepeatsWhenResent) {
    const auto datagrams = server_datagrams(4);
    expect_accepted(datagrams[0], 0);
    expect_rejected(datagrams[0], VoiceDecryptError::Repeat);  // d = 0
    expect_accepted(datagrams[3], 3);
    expect_accepted(datagrams[1], 1);
    expect_rejected(datagrams[1], VoiceDecryptError::Repeat);  // behind, already taken
    // Datagram 2 is also behind the newest but has not been taken yet, so the history must tell
    // single nonces apart and not refuse everything older than datagram 3.
    expect_accepted(datagrams[2], 2);
}

TEST_F(VoiceLink, AnyFlippedBitAfterTheNonceByteFailsTheTagAndChangesNothing) {
    const Bytes datagram = server.encrypt(voice_packet(0));
    // Starts at bit 8 because byte 0 selects the nonce, and changing it would alter the distance
    // instead of testing the tag. Each pass flips one bit in a fresh copy.
    for (std::size_t bit = 8; bit < datagram.size() * 8; ++bit) {
        Bytes tampered = datagram;
        tampered[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        expect_rejected(tampered, VoiceDecryptError::Mac);
    }
    // The untouched datagram is still next in order with nothing lost, so none of the failed
    // attempts moved the receiver's nonce.
    expect_accepted(datagram, 0);
    EXPECT_EQ(counters_of(bridge), (Counters{1, 0, 0}));
}

TEST_F(VoiceLink, RejectedLateDatagramLeavesTheReplayHistoryAlone) {
    const auto datagrams = server_datagrams(5);
    expect_accepted(datagrams[4], 4);
    Bytes tampered = datagrams[2];
    tampered.back() ^= 0x01;
    expect_rejected(tampered, VoiceDecryptError::Mac);
    // If the nonce were recorded as taken before the tag was checked, the damaged copy would make
    // this genuine datagram a repeat.
    expect_accepted(datagrams[2], 2);
}

TEST_F(VoiceLink, DatagramsShorterThanTheHeaderAreEof) {
    const Bytes datagram = server.encrypt(voice_packet(0));
    // Covers each length from empty up to one byte short of the header; the full datagram must
    // still be accepted afterwards.
    for (std::size_t length = 0; length < VoiceCryptState::header_size; ++length) {
        expect_rejected(Bytes(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(length)),
                        VoiceDecryptError::Eof);
    }
    expect_accepted(datagram, 0);
}

TEST(VoiceCryptState, LostWrapsBelowZero) {
    // The sender's counter starts two below the receiver's, so its first datagram
    // (counter + 1) is one behind and late before anything was lost.
    VoiceCryptState sender = make_state(block_from_hex("ee 01 00000000000000000000000000 00"), client_nonce);
    VoiceCryptState receiver = make_state(client_nonce, server_nonce);
    ASSERT_TRUE(receiver.decrypt(sender.encrypt(voice_packet(1))).has_value());
    // Accepting a late datagram takes one from lost, and 0 - 1 in 32 unsigned bits is 0xFFFFFFFF.
    // The datagram is late because its nonce byte is ef against the receiver's f0; the packet
    // index 1 is content alone.
    EXPECT_EQ(counters_of(receiver), (Counters{1, 1, 0xFFFFFFFFU}));
}

}  // namespace
}  // namespace orvin::transport
