#include "dsp/opus_handles.hpp"

#include "transport/loss_estimate.hpp"
#include "dsp/samples.hpp"

#include <algorithm>

namespace orvin::voice {

std::string opus_error_text(int code) { return opus_strerror(code); }

namespace {

// The configuration number in the table of contents byte: 0 to 11 speech layer alone, 12 to 15
// both layers, 16 to 31 music layer alone.
int configuration(std::uint8_t toc) { return toc >> 3; }

}  // namespace

bool music_layer_only(std::span<const std::uint8_t> packet) {
    return !packet.empty() && configuration(packet[0]) >= 16;
}

std::uint64_t redundant_frames(std::span<const std::uint8_t> packet) {
    if (packet.empty() || music_layer_only(packet)) return 0;
    const unsigned char* frames[48] = {};
    opus_int16 sizes[48] = {};
    const int count = opus_packet_parse(packet.data(), static_cast<opus_int32>(packet.size()), nullptr, frames, sizes, nullptr);
    if (count <= 0 || sizes[0] == 0) return 0;
    const int per_frame = opus_packet_get_samples_per_frame(packet.data(), static_cast<opus_int32>(engine_rate));
    if (per_frame <= 0) return 0;
    // The speech layer codes an Opus frame of 40 or 60 ms as two or three frames of 20 ms, each
    // with a voice activity bit; the redundancy flag follows them, then the same for the side
    // channel of a stereo packet.
    const int speech_frames = std::max(1, per_frame / 960);
    const std::uint8_t first = frames[0][0];
    bool redundant = ((first >> (7 - speech_frames)) & 1) != 0;
    if (opus_packet_get_nb_channels(packet.data()) == 2) redundant = redundant || ((first >> (6 - 2 * speech_frames)) & 1) != 0;
    return redundant ? static_cast<std::uint64_t>(per_frame) / frame_samples : 0;
}

Result<OpusEncoderPtr> make_voice_encoder() {
    int status = OPUS_OK;
    OpusEncoderPtr encoder(opus_encoder_create(engine_rate, 1, OPUS_APPLICATION_VOIP, &status));
    if (status != OPUS_OK || !encoder) return Error(opus_error_text(status));
    status = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000));
    if (status == OPUS_OK) status = opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1));
    if (status == OPUS_OK) status = opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(transport::least_expected_loss));
    if (status != OPUS_OK) return Error(opus_error_text(status));
    return encoder;
}

Result<OpusDecoderPtr> make_voice_decoder() {
    int status = OPUS_OK;
    OpusDecoderPtr decoder(opus_decoder_create(engine_rate, 1, &status));
    if (status != OPUS_OK || !decoder) return Error(opus_error_text(status));
    return decoder;
}

}  // namespace orvin::voice
