#pragma once
// Owned libopus encoder and decoder states for the engine's one format: 48 kHz mono.
#include "common/error.hpp"

#include <opus.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvin::voice {

struct OpusEncoderFree {
    void operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
};
struct OpusDecoderFree {
    void operator()(OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }
};

using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderFree>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderFree>;

// 48 kHz mono, VOIP application, 32000 bit/s, in-band redundancy on for the least loss the
// bridge expects; every other control stays at the library default.
Result<OpusEncoderPtr> make_voice_encoder();
// 48 kHz mono.
Result<OpusDecoderPtr> make_voice_decoder();

// How many 10 ms frames before it a packet can rebuild from the low-bitrate copy a sender put
// in it (in-band redundancy): those of one of its Opus frames, or none. Only packets coded
// with the speech layer carry one; its flag is among the first bits of the packet's first frame.
std::uint64_t redundant_frames(std::span<const std::uint8_t> packet);
// Whether a packet is coded with the music layer alone, after which a decoder rebuilds nothing.
bool music_layer_only(std::span<const std::uint8_t> packet);

// The library's text for a negative return code.
std::string opus_error_text(int code);

}  // namespace orvin::voice
