#pragma once
// The audio engine behind a Mumble session: at each connection it opens the default capture
// device with its encoder task and processing chain and the default output (with fallback) with a
// fresh mixer, and it decodes received voice into that mixer. What the speakers play reaches the
// chain's echo canceller through the engine's playback reference. It also lists the devices for
// the control API.
#include "state/bridge_state.hpp"
#include "mumble_client/message_handling.hpp"
#include "mumble_client/session_audio.hpp"
#include "devices/audio_io.hpp"
#include "devices/device_streams.hpp"
#include "dsp/playback_reference.hpp"
#include "playback/spatial_set.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <memory>

namespace orvin::voice {

// The set binaural rendering reads: the build's (ORVIN_HRTF_SET), a relative name in the
// program's folder, so the Windows program finds the set that comes beside it.
std::string hrtf_set_path();

class AudioEngine final : public mumble_client::SessionAudio, public state::DeviceLister {
public:
    // Without a context (the sound system could not be reached) every stream fails with the
    // context's error as its reason. Device recovery (reopening after a device went away)
    // runs on `blocking`, for the microphone as for the speakers.
    AudioEngine(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
                Result<std::shared_ptr<AudioContext>> context, const state::BridgeState& state);

    Result<mumble_client::CaptureStart> start_capture() override;
    Result<std::shared_ptr<state::MixerStatus>> start_playback() override;
    std::unique_ptr<mumble_client::VoiceReceiver> new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                                      boost::asio::any_io_executor executor) override;
    state::DeviceList list_devices() const override;
    // The set binaural rendering reads, for the listener's choice (BridgeState::spatial_set).
    std::shared_ptr<state::SpatialSetLoader> spatial_set() const { return spatial_set_; }

private:
    void watch_devices();

    boost::asio::any_io_executor executor_;
    boost::asio::any_io_executor blocking_;
    std::shared_ptr<AudioContext> context_;
    Error unavailable_;
    std::shared_ptr<Guarded<state::AudioSettings>> settings_;
    std::shared_ptr<std::atomic<std::uint32_t>> mic_level_;
    std::shared_ptr<Guarded<state::ProcessingSettings>> processing_;
    std::shared_ptr<state::CaptureFigures> capture_figures_;
    // Written by whichever playback stream runs, read by the encoder task's echo canceller.
    std::shared_ptr<PlaybackReference> reference_ = std::make_shared<PlaybackReference>();
    std::shared_ptr<Guarded<std::shared_ptr<state::CaptureControl>>> capture_control_;
    std::shared_ptr<Guarded<std::shared_ptr<state::PlaybackControl>>> playback_control_;
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position_;
    std::shared_ptr<Guarded<std::string>> own_cell_;
    std::shared_ptr<const state::SpatialChoice> spatial_choice_;
    std::shared_ptr<SpatialSet> spatial_set_ = std::make_shared<SpatialSet>(hrtf_set_path());
    std::shared_ptr<Guarded<state::GamePositions>> game_positions_;
    voice::PlaybackHealth playback_health_;
    std::shared_ptr<const std::atomic<std::uint32_t>> expected_loss_;
    mumble_client::SessionTables tables_;
    // Dropped samples not yet declared as lost frames; lives as long as the process.
    std::shared_ptr<std::atomic<std::uint64_t>> lost_samples_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The running controls, told when devices come or go; the watch goes first.
    Guarded<std::weak_ptr<DevicePlaybackControl>> playback_;
    Guarded<std::weak_ptr<DeviceCaptureControl>> capture_;
    std::unique_ptr<DeviceWatch> watch_;
};

}  // namespace orvin::voice
