#pragma once
// Owned libopus encoder and decoder states for the engine's one format: 48 kHz mono.
#include "common/error.hpp"

#include <opus.h>

#include <memory>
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

// 48 kHz mono, VOIP application, 32000 bit/s; every other control stays at the library default.
Result<OpusEncoderPtr> make_voice_encoder();
// 48 kHz mono.
Result<OpusDecoderPtr> make_voice_decoder();

// The library's text for a negative return code.
std::string opus_error_text(int code);

}  // namespace orvin::voice
