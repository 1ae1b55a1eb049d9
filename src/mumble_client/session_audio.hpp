#pragma once
// What a Mumble connection needs from the audio engine: the capture stream with its encoder,
// the playback stream with its mixer, and a receiver for the voice of other players.
#include "state/audio_controls.hpp"
#include "common/error.hpp"
#include "mumble_client/session_types.hpp"
#include "mumble_client/task_handle.hpp"
#include "mumble_client/voice_targets.hpp"
#include "transport/voice_packet.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvin::mumble_client {

// The encoder's output for the voice sender, the capture path's count of dropped samples, and
// the encoder task itself, which the connection stops when it ends.
struct CaptureStart {
    std::shared_ptr<EncodedFrameChannel> frames;
    std::shared_ptr<std::atomic<std::uint64_t>> lost_samples;
    std::optional<TaskHandle> encoder;
};

// Per-connection decoding of received voice (sequence gaps, decoders, speaker buffers).
class VoiceReceiver {
public:
    virtual ~VoiceReceiver() = default;
    // `kind`: how the server marked it, talk around us or a whisper to us.
    virtual void receive_voice(const transport::VoiceAudio& packet, ReceivedVoice kind) = 0;
    // A packet from this speaker did not decode: a fault of the sender's, counted and told.
    virtual void note_unreadable_voice(std::uint32_t session_id) = 0;
    // The user left: whatever was kept for them goes.
    virtual void forget_speaker(std::uint32_t session_id) = 0;
};

class SessionAudio {
public:
    virtual ~SessionAudio() = default;
    // Opens the default input with its encoder task and stores the capture control.
    virtual Result<CaptureStart> start_capture() = 0;
    // Makes a mixer, opens the default output (with fallback) and stores the playback control.
    virtual Result<std::shared_ptr<state::MixerStatus>> start_playback() = 0;
    // A fresh receiver for a connection; `mixer` is that connection's, or none. It is called on
    // `executor` only, and its own waits run there.
    virtual std::unique_ptr<VoiceReceiver> new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                              boost::asio::any_io_executor executor) = 0;
};

// The program without sound devices: both streams fail to open and received voice is dropped
// after it has been counted.
class NoAudioEngine final : public SessionAudio {
public:
    Result<CaptureStart> start_capture() override;
    Result<std::shared_ptr<state::MixerStatus>> start_playback() override;
    std::unique_ptr<VoiceReceiver> new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                      boost::asio::any_io_executor executor) override;
};

}  // namespace orvin::mumble_client
