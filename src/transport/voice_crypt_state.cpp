/*
 * Seals and opens voice datagrams under 128-bit nonces of which just the lowest byte travels.
 * encrypt steps its own nonce before each use; decrypt rebuilds the full nonce from the received
 * byte and the newest nonce, then checks the tag. place_nonce is const and accept makes the
 * changes to history, counters and nonce, so it must run only after the tag has matched.
 */
#include "transport/voice_crypt_state.hpp"

#include <algorithm>

namespace orvin::transport {
namespace {

constexpr std::size_t tag_bytes_sent = 3;
// A datagram this far behind the newest nonce, or further, is too old to play.
constexpr int late_limit = -30;

// Adds a signed amount to a nonce read as a little-endian 128-bit counter, wrapping.
Block128 add_to_nonce(const Block128& nonce, std::int64_t amount) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 8; i-- > 0;) {
        low = (low << 8U) | nonce[i];
        high = (high << 8U) | nonce[i + 8];
    }
    const std::uint64_t new_low = low + static_cast<std::uint64_t>(amount);
    // Unsigned wrap reveals the carry: a low half of all ones plus 1 becomes 0, which is smaller
    // than before, so the high half goes up. A borrow shows the other way round: 0 plus -1 becomes
    // all ones.
    if (amount > 0 && new_low < low) ++high;
    if (amount < 0 && new_low > low) --high;
    Block128 sum{};
    for (std::size_t i = 0; i < 8; ++i) {
        sum[i] = static_cast<std::uint8_t>(new_low >> (8U * i));
        sum[i + 8] = static_cast<std::uint8_t>(high >> (8U * i));
    }
    return sum;
}

}  // namespace

std::string_view voice_decrypt_error_name(VoiceDecryptError error) {
    switch (error) {
        case VoiceDecryptError::Eof: return "Eof";
        case VoiceDecryptError::Repeat: return "Repeat";
        case VoiceDecryptError::Late: return "Late";
        case VoiceDecryptError::Mac: return "Mac";
    }
    return "Unknown";
}

VoiceCryptState::VoiceCryptState(Aes128 aes, const Block128& client_nonce, const Block128& server_nonce)
    : aes_(std::move(aes)), encrypt_iv_(client_nonce), decrypt_iv_(server_nonce) {}

Result<VoiceCryptState> VoiceCryptState::create(const Block128& key, const Block128& client_nonce,
                                                const Block128& server_nonce) {
    auto aes = Aes128::create(key);
    if (!aes) return aes.error();
    return VoiceCryptState(std::move(*aes), client_nonce, server_nonce);
}

std::vector<std::uint8_t> VoiceCryptState::encrypt(std::span<const std::uint8_t> plain) {
    encrypt_iv_ = add_to_nonce(encrypt_iv_, 1);
    std::vector<std::uint8_t> datagram(header_size + plain.size());
    const Block128 tag = ocb2_encrypt(aes_, encrypt_iv_, plain, std::span(datagram).subspan(header_size));
    datagram[0] = encrypt_iv_[0];
    std::copy_n(tag.begin(), tag_bytes_sent, datagram.begin() + 1);
    return datagram;
}

auto VoiceCryptState::place_nonce(std::uint8_t nonce_byte) const
    -> boost::system::result<NoncePlacement, VoiceDecryptError> {
    // The cast keeps the sum in one byte, so after 0xFF the expected byte is 0x00 and not 256.
    if (nonce_byte == static_cast<std::uint8_t>(decrypt_iv_[0] + 1)) {
        return NoncePlacement{add_to_nonce(decrypt_iv_, 1), false, 0};
    }
    // Reading the byte difference as signed picks the nearest counter, ahead or behind. With a
    // newest byte of 0xFE, a received 0x01 gives +3, so two datagrams are missing; with 0x01
    // newest, 0xFE gives -3.
    const int distance = static_cast<std::int8_t>(static_cast<std::uint8_t>(nonce_byte - decrypt_iv_[0]));
    const Block128 candidate = add_to_nonce(decrypt_iv_, distance);
    if (distance > 0) return NoncePlacement{candidate, false, distance - 1};
    if (distance <= late_limit) return VoiceDecryptError::Late;
    // The slot of a low byte keeps the second nonce byte last accepted with it, which tells apart
    // nonces 256 steps from each other. Distance 0, the newest nonce itself, also ends at this
    // check.
    if (decrypt_history_[nonce_byte] == candidate[1]) return VoiceDecryptError::Repeat;
    // The datagram was counted as lost when the nonce jumped over it, so its arrival takes one
    // back.
    return NoncePlacement{candidate, true, -1};
}

void VoiceCryptState::accept(std::uint8_t nonce_byte, const NoncePlacement& placement) {
    decrypt_history_[nonce_byte] = placement.nonce[1];
    ++good_;
    // A late datagram never moves the newest nonce backwards.
    if (placement.late) {
        ++late_;
    } else {
        decrypt_iv_ = placement.nonce;
    }
    // A change of -1 becomes 0xFFFFFFFF, and adding that wraps around to subtract one.
    lost_ += static_cast<std::uint32_t>(placement.lost_change);
}

boost::system::result<std::vector<std::uint8_t>, VoiceDecryptError> VoiceCryptState::decrypt(
    std::span<const std::uint8_t> datagram) {
    if (datagram.size() < header_size) return VoiceDecryptError::Eof;
    const auto placement = place_nonce(datagram[0]);
    if (!placement) return placement.error();
    std::vector<std::uint8_t> plain(datagram.size() - header_size);
    const auto tag = ocb2_decrypt(aes_, placement->nonce, datagram.subspan(header_size), plain);
    // Three tag bytes are compared because encrypt sends no more of the tag than that.
    if (!tag || !std::equal(tag->begin(), tag->begin() + tag_bytes_sent, datagram.begin() + 1)) {
        return VoiceDecryptError::Mac;
    }
    accept(datagram[0], *placement);
    return plain;
}

}  // namespace orvin::transport
