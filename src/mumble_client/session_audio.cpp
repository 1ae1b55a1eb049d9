/*
 * Fills the audio interface without any device: opening either stream returns the same error,
 * while a request for a receiver still succeeds and yields a new object that discards what it is
 * given.
 */
#include "mumble_client/session_audio.hpp"

namespace orvin::mumble_client {
namespace {

constexpr const char* no_engine = "this build has no audio engine";

class DroppingReceiver final : public VoiceReceiver {
public:
    void receive_voice(const transport::VoiceAudio&, ReceivedVoice) override {}
    void note_unreadable_voice(std::uint32_t) override {}
    void forget_speaker(std::uint32_t) override {}
};

}  // namespace

Result<CaptureStart> NoAudioEngine::start_capture() { return Error(no_engine); }

Result<std::shared_ptr<state::MixerStatus>> NoAudioEngine::start_playback() { return Error(no_engine); }

std::unique_ptr<VoiceReceiver> NoAudioEngine::new_voice_receiver(std::shared_ptr<state::MixerStatus>,
                                                                 boost::asio::any_io_executor) {
    // Neither the mixer nor the executor is used, so a null mixer is fine here.
    return std::make_unique<DroppingReceiver>();
}

}  // namespace orvin::mumble_client
