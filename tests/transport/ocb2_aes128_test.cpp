#include "transport/ocb2_aes128.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orvin::transport {
namespace {

using test::Bytes;
using test::block_from_hex;
using test::from_hex;

struct Ocb2Vector {
    const char* key;
    const char* nonce;
    Bytes plain;
    const char* cipher;
    const char* tag;
};

Bytes counting_bytes(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

Bytes pattern_bytes(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0xFFU);
    return bytes;
}

constexpr const char* draft_key = "000102030405060708090a0b0c0d0e0f";

// Published: the test vectors with an empty header of T. Krovetz and P. Rogaway,
// "The OCB Authenticated-Encryption Algorithm", Internet-Draft draft-krovetz-ocb-00
// (March 2005), which specifies OCB 2.0. Key and nonce are both 00 01 .. 0f; the
// plaintext is 00 01 02 ... of the given length.
std::vector<Ocb2Vector> draft_vectors() {
    return {
        {draft_key, draft_key, counting_bytes(0), "", "bf3108130773ad5ec70ec69e7875a7b0"},
        {draft_key, draft_key, counting_bytes(8), "c636b3a868f429bb", "a45f5fdea5c088d1d7c8be37cabc8c5c"},
        {draft_key, draft_key, counting_bytes(16), "52e48f5d19fe2d9869f0c4a4b3d2be57", "f7ee49ae7aa5b5e6645db6b3966136f9"},
        {draft_key, draft_key, counting_bytes(24), "f75d6bc8b4dc8d66b836a2b08b32a636cc579e145d323beb",
         "a1a50f822819d6e0a216784ac24ac84c"},
        {draft_key, draft_key, counting_bytes(32),
         "f75d6bc8b4dc8d66b836a2b08b32a636cec3c555037571709da25e1bb0421a27", "09ca6c73f0b5c6c5fd587122d75f2aa3"},
        {draft_key, draft_key, counting_bytes(40),
         "f75d6bc8b4dc8d66b836a2b08b32a6369f1cd3c5228d79fd6c267f5f6aa7b231c7dfb9d59951ae9c",
         "9db0cdf880f73e3e10d4eb3217766688"},
    };
}

constexpr const char* reference_key = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* reference_nonce = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Computed independently by tests/transport/ocb2_reference_vectors.py (AES from the
// Python "cryptography" package; the script checks itself against the draft vectors
// above first). They cover final blocks of 1, 15 and 1 byte after one and two full
// blocks, and a typical voice packet length.
std::vector<Ocb2Vector> reference_vectors() {
    return {
        {reference_key, reference_nonce, pattern_bytes(1), "a3", "cccfcbdac8c25c78b7ebb1e29e5d0580"},
        {reference_key, reference_nonce, pattern_bytes(15), "f4334d216719b943c8c18f3e788666",
         "cc3b4171748950cdc3e7df40740b66d5"},
        {reference_key, reference_nonce, pattern_bytes(17), "067038e4b48b79fcfd5d4f661b1be83dae",
         "c402e6c2f25ea1a18a6a9640e0e8b03d"},
        {reference_key, reference_nonce, pattern_bytes(33),
         "067038e4b48b79fcfd5d4f661b1be83df22704f363d43444a01c36eed4338ef4e4", "49bf95faf2ff1cbf6ac9ff4cd393f4b1"},
        {reference_key, reference_nonce, pattern_bytes(60),
         "067038e4b48b79fcfd5d4f661b1be83df22704f363d43444a01c36eed4338ef4e0f967c18cc99e97d61ca240b0b0a7beca4d26f4d77ceb0"
         "ba1751681",
         "5ea9ce96c9a99075823868d0a08915bd"},
    };
}

class Ocb2KnownAnswer : public ::testing::TestWithParam<Ocb2Vector> {
protected:
    Aes128 aes() const {
        auto aes = Aes128::create(block_from_hex(GetParam().key));
        EXPECT_TRUE(aes.has_value());
        return std::move(*aes);
    }
};

TEST_P(Ocb2KnownAnswer, EncryptsToTheVector) {
    Aes128 cipher_aes = aes();
    Bytes cipher(GetParam().plain.size());
    const Block128 tag = ocb2_encrypt(cipher_aes, block_from_hex(GetParam().nonce), GetParam().plain, cipher);
    EXPECT_EQ(cipher, from_hex(GetParam().cipher));
    EXPECT_EQ(tag, block_from_hex(GetParam().tag));
}

TEST_P(Ocb2KnownAnswer, DecryptsTheVectorWithTheSameTag) {
    Aes128 cipher_aes = aes();
    const Bytes cipher = from_hex(GetParam().cipher);
    Bytes plain(cipher.size());
    const auto tag = ocb2_decrypt(cipher_aes, block_from_hex(GetParam().nonce), cipher, plain);
    EXPECT_EQ(plain, GetParam().plain);
    EXPECT_EQ(tag, block_from_hex(GetParam().tag));
}

INSTANTIATE_TEST_SUITE_P(DraftKrovetzOcb00, Ocb2KnownAnswer, ::testing::ValuesIn(draft_vectors()));
INSTANTIATE_TEST_SUITE_P(IndependentReference, Ocb2KnownAnswer, ::testing::ValuesIn(reference_vectors()));

Aes128 reference_aes() { return *Aes128::create(block_from_hex(reference_key)); }

// From the same script, with the countermeasure against the XEX* attacks: the first two
// messages have a second-to-last full block starting with 15 zero bytes, which is encrypted
// with the low bit of its first byte flipped; the third has its zero block elsewhere and is
// plain OCB2.
struct CountermeasureVector {
    const char* plain;
    const char* cipher;
    const char* tag;
    bool flipped;
};

class Ocb2Countermeasure : public ::testing::TestWithParam<CountermeasureVector> {};

TEST_P(Ocb2Countermeasure, EncryptsToTheVectorAndAPeerDecryptsItNormally) {
    Aes128 aes = reference_aes();
    const Bytes plain = from_hex(GetParam().plain);
    Bytes cipher(plain.size());
    const Block128 nonce = block_from_hex(reference_nonce);
    EXPECT_EQ(ocb2_encrypt(aes, nonce, plain, cipher), block_from_hex(GetParam().tag));
    EXPECT_EQ(cipher, from_hex(GetParam().cipher));

    Bytes decrypted(cipher.size());
    EXPECT_EQ(ocb2_decrypt(aes, nonce, cipher, decrypted), block_from_hex(GetParam().tag));
    Bytes expected = plain;
    if (GetParam().flipped) expected[plain.size() - (plain.size() - 1) % 16 - 1 - 16] ^= 1U;
    EXPECT_EQ(decrypted, expected);
}

INSTANTIATE_TEST_SUITE_P(
    IndependentReference, Ocb2Countermeasure,
    ::testing::Values(
        CountermeasureVector{"000000000000000000000000000000420b30557a9fc4e90e3358",
                             "b2f6de8dbac8d7b9a1976e8ac623134446b012b3ce3373ab94f2", "5101a7127146752f69cb9f31eb90bd79", true},
        CountermeasureVector{"000000000000000000000000000000000b30557a9fc4e90e33587da2c7ec1136",
                             "1e83e6812f447f5a1ab1086e1a29c1108fc83fa416765ae8b50e5e803b2e1b42",
                             "a0459e083ea94bd1db2ccf7e3a468558", true},
        CountermeasureVector{"000000000000000000000000000000000b30557a9fc4e90e33587da2c7ec11365b80a5ca",
                             "e744feb113179a23dcaf8c64b8316ff75dc22903a5de2cf79d9654cf800d8d474d363f6d",
                             "80c5d4d1c8978dad3ddad4b15d9adf35", false}));

// The published minimal forgery, built by the script from a plain OCB2 encryption of
// len(128) || M2 (C1 XOR len(128), with the tag M2 XOR C2): plain OCB2 accepts it with that
// tag; the check of the final block refuses it.
TEST(Ocb2Countermeasure, RefusesThePublishedForgery) {
    Aes128 aes = reference_aes();
    const Bytes forged = from_hex("d9b63107a3ee7a5c2607327498f58150");
    Bytes plain(forged.size());
    EXPECT_EQ(ocb2_decrypt(aes, block_from_hex(reference_nonce), forged, plain), std::nullopt);
}

}  // namespace
}  // namespace orvin::transport
