// Arbitrary bytes as a server-to-client voice packet. Whatever decodes must come back
// unchanged when written again and given the session id the server adds.
#include "transport/varint.hpp"
#include "transport/voice_packet.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace orvin::transport;

// The client-to-server form with the speaker's session inserted after the header.
std::vector<std::uint8_t> as_sent_by_a_server(const VoicePacket& packet) {
    auto bytes = encode_voice_packet(packet);
    if (const auto* audio = std::get_if<VoiceAudio>(&packet)) {
        std::vector<std::uint8_t> session;
        write_varint(audio->session_id, session);
        bytes.insert(bytes.begin() + 1, session.begin(), session.end());
    }
    return bytes;
}

// The writer cuts Opus data to what its 13-bit length can say.
bool writable_unchanged(const VoicePacket& packet) {
    const auto* audio = std::get_if<VoiceAudio>(&packet);
    const auto* opus = audio != nullptr ? std::get_if<OpusPayload>(&audio->payload) : nullptr;
    return opus == nullptr || opus->data.size() < 0x2000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = decode_voice_packet(std::span(data, size));
    if (!decoded) return 0;
    if (const auto* audio = std::get_if<VoiceAudio>(&*decoded)) static_cast<void>(voice_position(*audio));
    if (!writable_unchanged(*decoded)) return 0;
    const auto again = decode_voice_packet(as_sent_by_a_server(*decoded));
    if (!again || *again != *decoded) std::abort();
    return 0;
}
