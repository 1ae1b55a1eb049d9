#pragma once
// The crypt state of one connection's UDP voice path: OCB2-AES128 datagrams with
// the nonce counters, the replay history and the good/late/lost statistics.
// Not synchronised: the UDP tasks share it behind one lock.
#include "common/error.hpp"
#include "transport/ocb2_aes128.hpp"

#include <boost/system/result.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvin::transport {

// Why a datagram was rejected.
enum class VoiceDecryptError {
    Eof,     // shorter than the 4-byte header
    Repeat,  // its nonce was already accepted
    Late,    // 30 or more behind the newest nonce
    Mac,     // the tag does not match
};

// "Eof", "Repeat", "Late", "Mac".
std::string_view voice_decrypt_error_name(VoiceDecryptError error);

class VoiceCryptState {
public:
    // Datagram: nonce byte 0, the first 3 tag bytes, then the ciphertext.
    static constexpr std::size_t header_size = 4;

    // The three 16-byte values of CryptSetup: key, client_nonce (our sending side),
    // server_nonce (our receiving side).
    static Result<VoiceCryptState> create(const Block128& key, const Block128& client_nonce,
                                          const Block128& server_nonce);

    // A datagram of plain.size() + 4 bytes under the next encrypting nonce.
    std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> plain);

    // The plaintext voice packet. A rejected datagram leaves the state as it was.
    boost::system::result<std::vector<std::uint8_t>, VoiceDecryptError> decrypt(
        std::span<const std::uint8_t> datagram);

    // The resync of a nonce that fell out of step: ours is told to the server, the server's
    // replaces our decrypting nonce.
    const Block128& encrypt_nonce() const noexcept { return encrypt_iv_; }
    void set_decrypt_nonce(const Block128& nonce) noexcept { decrypt_iv_ = nonce; }

    std::uint32_t good() const noexcept { return good_; }
    std::uint32_t late() const noexcept { return late_; }
    std::uint32_t lost() const noexcept { return lost_; }

private:
    // Where an incoming nonce byte puts the datagram relative to the newest nonce.
    struct NoncePlacement {
        Block128 nonce;
        bool late = false;
        std::int32_t lost_change = 0;
    };

    VoiceCryptState(Aes128 aes, const Block128& client_nonce, const Block128& server_nonce);

    boost::system::result<NoncePlacement, VoiceDecryptError> place_nonce(std::uint8_t nonce_byte) const;
    void accept(std::uint8_t nonce_byte, const NoncePlacement& placement);

    Aes128 aes_;
    Block128 encrypt_iv_;
    Block128 decrypt_iv_;
    std::array<std::uint8_t, 256> decrypt_history_{};
    std::uint32_t good_ = 0;
    std::uint32_t late_ = 0;
    std::uint32_t lost_ = 0;
};

}  // namespace orvin::transport
