#include "transport/ocb2_aes128.hpp"

#include <algorithm>

namespace orvin::transport {
namespace {

constexpr std::size_t block_size = 16;

enum class Direction { Encrypt, Decrypt };

// One ECB context per direction, without padding: each call maps one block.
Result<CipherContext> make_context(Direction direction, const Block128& key) {
    CipherContext context(EVP_CIPHER_CTX_new());
    const int encrypting = direction == Direction::Encrypt ? 1 : 0;
    if (!context ||
        EVP_CipherInit_ex2(context.get(), EVP_aes_128_ecb(), key.data(), nullptr, encrypting, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return Error("AES-128 key setup failed");
    }
    return context;
}

Block128 run_block(EVP_CIPHER_CTX* context, const Block128& in) {
    Block128 out{};
    int written = 0;
    // A set-up ECB context without padding maps whole blocks and cannot fail.
    EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size()));
    return out;
}

void xor_into(Block128& accumulator, const Block128& other) {
    for (std::size_t i = 0; i < block_size; ++i) accumulator[i] ^= other[i];
}

Block128 xor_of(Block128 a, const Block128& b) {
    xor_into(a, b);
    return a;
}

// Multiplication by x in GF(2^128), the block read as a big-endian integer.
Block128 double_block(const Block128& block) {
    Block128 doubled{};
    for (std::size_t i = 0; i + 1 < block_size; ++i) {
        doubled[i] = static_cast<std::uint8_t>((block[i] << 1U) | (block[i + 1] >> 7U));
    }
    const bool carry = (block[0] & 0x80U) != 0;
    doubled[block_size - 1] = static_cast<std::uint8_t>((block[block_size - 1] << 1U) ^ (carry ? 0x87U : 0U));
    return doubled;
}

Block128 load_block(std::span<const std::uint8_t> bytes) {
    Block128 block{};
    std::copy_n(bytes.begin(), block_size, block.begin());
    return block;
}

void store_block(const Block128& block, std::span<std::uint8_t> bytes) {
    std::copy(block.begin(), block.end(), bytes.begin());
}

// The pad of the final r bytes: E(delta XOR L), L being r * 8 as a 128-bit big-endian integer.
Block128 final_pad(Aes128& aes, const Block128& delta, std::size_t remaining) {
    Block128 length{};
    length[block_size - 1] = static_cast<std::uint8_t>(remaining * 8);
    return aes.encrypt_block(xor_of(delta, length));
}

Block128 tag_of(Aes128& aes, const Block128& delta, const Block128& checksum) {
    return aes.encrypt_block(xor_of(xor_of(double_block(delta), delta), checksum));
}

bool first_15_bytes_zero(const Block128& block) {
    return std::all_of(block.begin(), block.end() - 1, [](std::uint8_t byte) { return byte == 0; });
}

// The XEX* attacks on OCB2 (Inoue, Iwata, Minematsu, Poettering, 2019) need a second-to-last
// full block that is zero but for its last byte. Like Mumble's own peers, such a block has the
// low bit of its first byte flipped before it is encrypted; the peer decrypts it normally, and
// one bit of audio changes.
bool needs_countermeasure_flip(std::size_t bytes_from_block, const Block128& plain_block) {
    return bytes_from_block <= 2 * block_size && first_15_bytes_zero(plain_block);
}

// The running values of one OCB2 pass over a message.
struct Ocb2Pass {
    Block128 delta;
    Block128 checksum{};
    std::size_t offset = 0;  // where the final block starts
};

// Every full block before the final one (a message whose length is a multiple of 16
// keeps its last block for the final-block rule); leaves delta ready for that block.
Ocb2Pass run_full_blocks(Aes128& aes, Direction direction, const Block128& nonce, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out) {
    Ocb2Pass pass{aes.encrypt_block(nonce)};
    for (; in.size() - pass.offset > block_size; pass.offset += block_size) {
        pass.delta = double_block(pass.delta);
        Block128 in_block = load_block(in.subspan(pass.offset));
        if (direction == Direction::Encrypt && needs_countermeasure_flip(in.size() - pass.offset, in_block)) {
            in_block[0] ^= 1U;
        }
        const Block128 masked = xor_of(in_block, pass.delta);
        const Block128 out_block =
            xor_of(direction == Direction::Encrypt ? aes.encrypt_block(masked) : aes.decrypt_block(masked), pass.delta);
        store_block(out_block, out.subspan(pass.offset));
        xor_into(pass.checksum, direction == Direction::Encrypt ? in_block : out_block);
    }
    pass.delta = double_block(pass.delta);
    return pass;
}

}  // namespace

Aes128::Aes128(CipherContext encrypt, CipherContext decrypt) : encrypt_(std::move(encrypt)), decrypt_(std::move(decrypt)) {}

Result<Aes128> Aes128::create(const Block128& key) {
    auto encrypt = make_context(Direction::Encrypt, key);
    if (!encrypt) return encrypt.error();
    auto decrypt = make_context(Direction::Decrypt, key);
    if (!decrypt) return decrypt.error();
    return Aes128(std::move(*encrypt), std::move(*decrypt));
}

Block128 Aes128::encrypt_block(const Block128& block) { return run_block(encrypt_.get(), block); }

Block128 Aes128::decrypt_block(const Block128& block) { return run_block(decrypt_.get(), block); }

Block128 ocb2_encrypt(Aes128& aes, const Block128& nonce, std::span<const std::uint8_t> plain,
                      std::span<std::uint8_t> cipher) {
    Ocb2Pass pass = run_full_blocks(aes, Direction::Encrypt, nonce, plain, cipher);
    const std::size_t remaining = plain.size() - pass.offset;
    const Block128 pad = final_pad(aes, pass.delta, remaining);
    // The last plaintext bytes followed by the rest of the pad.
    Block128 last = pad;
    std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(pass.offset), remaining, last.begin());
    xor_into(pass.checksum, last);
    for (std::size_t i = 0; i < remaining; ++i) {
        cipher[pass.offset + i] = static_cast<std::uint8_t>(pad[i] ^ last[i]);
    }
    return tag_of(aes, pass.delta, pass.checksum);
}

std::optional<Block128> ocb2_decrypt(Aes128& aes, const Block128& nonce, std::span<const std::uint8_t> cipher,
                                     std::span<std::uint8_t> plain) {
    Ocb2Pass pass = run_full_blocks(aes, Direction::Decrypt, nonce, cipher, plain);
    const std::size_t remaining = cipher.size() - pass.offset;
    // The last ciphertext bytes zero-padded, XOR the pad: the plaintext bytes followed
    // by the rest of the pad, as on the encrypting side.
    Block128 last{};
    std::copy_n(cipher.begin() + static_cast<std::ptrdiff_t>(pass.offset), remaining, last.begin());
    xor_into(last, final_pad(aes, pass.delta, remaining));
    std::copy_n(last.begin(), remaining, plain.begin() + static_cast<std::ptrdiff_t>(pass.offset));
    // A forgery of the XEX* kind makes this block equal the pad's delta XOR the length, which
    // only touches the last byte: honest traffic matches the first 15 bytes with negligible
    // probability.
    if (std::equal(last.begin(), last.end() - 1, pass.delta.begin())) return std::nullopt;
    xor_into(pass.checksum, last);
    return tag_of(aes, pass.delta, pass.checksum);
}

}  // namespace orvin::transport
