/*
 * Creates the Opus encoder and decoder behind owning handles, turning a libopus failure into an
 * Error with the library's own text.
 */
#include "voice/opus_handles.hpp"

#include "voice/samples.hpp"

namespace orvin::voice {

std::string opus_error_text(int code) { return opus_strerror(code); }

Result<OpusEncoderPtr> make_voice_encoder() {
    int status = OPUS_OK;
    OpusEncoderPtr encoder(opus_encoder_create(engine_rate, 1, OPUS_APPLICATION_VOIP, &status));
    if (status != OPUS_OK || !encoder) return Error(opus_error_text(status));
    status = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000));
    // Returning early here also destroys the encoder, since the handle already owns it.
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
