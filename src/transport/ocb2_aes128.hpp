#pragma once
// OCB2 authenticated encryption over AES-128, without associated data, as Mumble
// uses it for voice datagrams. AES itself comes from OpenSSL; the key schedule is
// expanded once per key.
#include "common/error.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace orvin::transport {

using Block128 = std::array<std::uint8_t, 16>;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

class Aes128 {
public:
    static Result<Aes128> create(const Block128& key);

    Block128 encrypt_block(const Block128& block);
    Block128 decrypt_block(const Block128& block);

private:
    Aes128(CipherContext encrypt, CipherContext decrypt);

    CipherContext encrypt_;
    CipherContext decrypt_;
};

// Encrypts `plain` into `cipher` (the same length; they may be the same bytes) and
// returns the 16-byte tag. A second-to-last full block whose first 15 bytes are zero
// gets the low bit of its first byte flipped first (the countermeasure Mumble peers
// use against the published OCB2 attacks; they decrypt the result normally).
Block128 ocb2_encrypt(Aes128& aes, const Block128& nonce, std::span<const std::uint8_t> plain,
                      std::span<std::uint8_t> cipher);

// Decrypts `cipher` into `plain` (the same length) and returns the tag computed over
// the plaintext; the caller compares it with the one received. No tag when the final
// block has the shape of a published forgery: the caller refuses the message as it
// refuses a wrong tag.
std::optional<Block128> ocb2_decrypt(Aes128& aes, const Block128& nonce, std::span<const std::uint8_t> cipher,
                                     std::span<std::uint8_t> plain);

}  // namespace orvin::transport
