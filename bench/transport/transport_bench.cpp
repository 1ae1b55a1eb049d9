// Per-packet costs of the voice path and of the control stream codec.
#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"
#include "transport/voice_crypt_state.hpp"
#include "transport/voice_packet.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace orvin::transport;

// Times encrypting and decrypting of voice datagrams, and the encoding and decoding of control
// frames that hold a text message or a tunnelled voice packet. Each benchmark builds its states,
// packets and messages before the timed loop, so the loop holds little beyond the call being
// measured. Decrypting needs a matching pair of states and an ordered stream, while the control
// runs reuse one message or frame throughout.
constexpr Block128 key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
constexpr Block128 client_nonce = {0x01};
constexpr Block128 server_nonce = {0x02};

// Both ends share the key and mirror the nonces: what the sender passes as encrypt_nonce the
// receiver must pass as decrypt_nonce. A failed creation aborts the process, so callers need no
// check.
VoiceCryptState make_state(const Block128& encrypt_nonce, const Block128& decrypt_nonce) {
    auto state = VoiceCryptState::create(key, encrypt_nonce, decrypt_nonce);
    if (!state) std::abort();
    return std::move(*state);
}

// A client-to-server Opus packet of `total` bytes with a position, as the voice sender builds it.
std::vector<std::uint8_t> voice_packet_of_size(std::size_t total) {
    const auto position = position_info_bytes({1200.5F, -340.25F, 88.0F});
    // `total` must be at least this overhead: the subtraction below is unsigned and would wrap to
    // a huge payload size.
    const std::size_t overhead = 1 + 1 + 2 + position.size();  // header, seq_num, Opus length, position
    VoiceAudio audio{0, 0, 100, OpusPayload{std::vector<std::uint8_t>(total - overhead, 0x5A), false}, position};
    return encode_voice_packet(audio);
}

void BM_Encrypt(benchmark::State& state) {
    VoiceCryptState sender = make_state(client_nonce, server_nonce);
    const auto packet = voice_packet_of_size(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(sender.encrypt(packet));
    // Throughput counts the plain packet, not the encrypted datagram.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_Encrypt)->Arg(60)->Arg(300);

// Each iteration decrypts the next datagram in order, as a steady stream arrives.
void BM_Decrypt(benchmark::State& state) {
    constexpr std::size_t stream_length = 4096;
    VoiceCryptState sender = make_state(server_nonce, client_nonce);
    const auto packet = voice_packet_of_size(static_cast<std::size_t>(state.range(0)));
    std::vector<std::vector<std::uint8_t>> datagrams;
    // Encrypting up front with one sender keeps that work out of the timing and fixes the order in
    // which the receiver takes the datagrams.
    for (std::size_t i = 0; i < stream_length; ++i) datagrams.push_back(sender.encrypt(packet));
    VoiceCryptState receiver = make_state(client_nonce, server_nonce);
    std::size_t next = 0;
    for (auto _ : state) {
        // After index 4095 the stream starts over, so the receiver is rebuilt with its initial
        // nonces to match datagram 0 again, with the clock stopped meanwhile.
        if (next == stream_length) {
            state.PauseTiming();
            receiver = make_state(client_nonce, server_nonce);
            next = 0;
            state.ResumeTiming();
        }
        auto plain = receiver.decrypt(datagrams[next++]);
        if (!plain) state.SkipWithError("datagram rejected");
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_Decrypt)->Arg(60)->Arg(300);

ControlMessage text_message() { return make_text_message("CELL:Riverside"); }

ControlMessage voice_message() {
    return make_udp_tunnel_message(
        VoiceAudio{0, 0, 100, OpusPayload{std::vector<std::uint8_t>(60, 0x5A), false}, std::nullopt});
}

// What a server sends: a UDPTunnel frame in the server-to-client form (with the
// speaker's session), written as a raw packet of type 1.
std::vector<std::uint8_t> received_voice_frame() {
    std::vector<std::uint8_t> payload = {0x80, 7, 100, 60};
    // These 60 bytes match the last header byte above, for a payload of 4 + 60 = 64 bytes.
    payload.resize(payload.size() + 60, 0x5A);
    return encode_control_frame(RawControlPacket{1, payload});
}

void BM_EncodeTextMessage(benchmark::State& state) {
    const ControlMessage message = text_message();
    for (auto _ : state) benchmark::DoNotOptimize(encode_control_frame(message));
}
BENCHMARK(BM_EncodeTextMessage);

void BM_EncodeVoiceFrame(benchmark::State& state) {
    const ControlMessage message = voice_message();
    for (auto _ : state) benchmark::DoNotOptimize(encode_control_frame(message));
}
BENCHMARK(BM_EncodeVoiceFrame);

void decode_frames(benchmark::State& state, const std::vector<std::uint8_t>& frame) {
    for (auto _ : state) {
        auto decoded = decode_control_frame(frame);
        // Checks both layers, a decoding error and a result without a message, since either would
        // time something other than a full decode.
        if (!decoded || !decoded->has_value()) state.SkipWithError("frame not decoded");
        benchmark::DoNotOptimize(decoded);
    }
}

void BM_DecodeTextMessage(benchmark::State& state) { decode_frames(state, encode_control_frame(text_message())); }
BENCHMARK(BM_DecodeTextMessage);

void BM_DecodeVoiceFrame(benchmark::State& state) { decode_frames(state, received_voice_frame()); }
BENCHMARK(BM_DecodeVoiceFrame);

}  // namespace
