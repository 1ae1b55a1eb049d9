/*
 * Starts capture and playback and connects them to the rest of the bridge. Captured samples go
 * through a channel to an encoder task, whose frames the caller receives; a mixer feeds the
 * playback stream, and the caller gets it back as a status object to pass to new_voice_receiver.
 * Without an audio context both starts return the stored error and the device list is empty.
 */
#include "devices/audio_engine.hpp"

#include "common/log.hpp"
#include "devices/device_streams.hpp"
#include "capture/encoder.hpp"
#include "playback/voice_receive.hpp"
#include "platform/process.hpp"

#include <boost/asio/strand.hpp>

#include <utility>

namespace orvin::voice {

std::string hrtf_set_path() {
    // An absolute name replaces the folder. UTF-8, as the set's reader takes it, so a folder
    // named outside Windows' ANSI code page keeps its name.
    const std::u8string path = (platform::program_folder() / default_hrtf_set_path()).u8string();
    // A char8_t string does not convert to std::string, so the bytes are copied one by one,
    // unchanged.
    return {path.begin(), path.end()};
}

// A failed context does not stop construction: context_ stays null and unavailable_ keeps the
// error for the start methods to return.
AudioEngine::AudioEngine(boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking,
                         Result<std::shared_ptr<AudioContext>> context, const state::BridgeState& state)
    : executor_(std::move(executor)),
      blocking_(std::move(blocking)),
      context_(context ? *context : nullptr),
      unavailable_(context ? Error() : context.error()),
      settings_(state.settings),
      mic_level_(state.mic_level),
      processing_(state.processing),
      capture_figures_(state.capture_figures),
      capture_control_(state.capture_control),
      playback_control_(state.playback_control),
      listener_position_(state.listener_position),
      own_cell_(state.own_cell),
      spatial_choice_(state.spatial),
      game_positions_(state.game_positions),
      playback_health_{state.stats, state.playback_error},
      expected_loss_(state.stats, &state.stats->expected_loss_percent),
      tables_(mumble_client::session_tables(state)) {}

Result<mumble_client::CaptureStart> AudioEngine::start_capture() {
    if (!context_) return unavailable_;
    auto capture = std::make_shared<CaptureChannel>(executor_, capture_channel_capacity);
    auto demand = std::make_shared<EncoderDemand>(0);
    CaptureCells cells{settings_, mic_level_, capture, lost_samples_};
    // The capture side and the encoder below share this one demand object.
    cells.demand = demand;
    auto control = DeviceCaptureControl::start(context_, std::move(cells), playback_health_.stats, blocking_);
    // Returning here leaves the running session's control in place, since nothing has been
    // replaced and no encoder spawned yet.
    if (!control) return control.error();
    auto frames = std::make_shared<mumble_client::EncodedFrameChannel>(executor_, mumble_client::encoded_frame_capacity);
    auto encoder = mumble_client::TaskHandle::spawn(boost::asio::make_strand(executor_),
                                                    run_encoder(capture, frames, lost_samples_, demand, expected_loss_,
                                                                ProcessingCells{settings_, processing_, reference_,
                                                                                capture_figures_}));
    // Replacing the control stops the previous session's capture stream and closes its channel.
    capture_.set(*control);
    // The old control is moved out inside the callback but released after it, so if this was the
    // last reference, its teardown does not run within the cell's with call.
    auto previous = capture_control_->with([&](auto& running) { return std::exchange(running, *control); });
    previous.reset();
    watch_devices();
    // Samples dropped while no connection was encoding are no gap in this connection's numbering.
    lost_samples_->store(0);
    return mumble_client::CaptureStart{frames, lost_samples_, std::move(encoder)};
}

Result<std::shared_ptr<state::MixerStatus>> AudioEngine::start_playback() {
    if (!context_) return unavailable_;
    auto mixer = std::make_shared<Mixer>(listener_position_, own_cell_, reference_, tables_.listener_choices,
                                         MixerSpatial{spatial_choice_, spatial_set_}, game_positions_);
    auto control = DevicePlaybackControl::create(context_, settings_, mixer, playback_health_, blocking_);
    // The control is created before its stream because opening the stream needs the control's
    // failure hook; adopt then hands the stream over. If opening fails, neither playback cell has
    // been changed.
    auto stream = voice::start_playback(*context_, settings_, mixer, control->failure_hook());
    if (!stream) return stream.error();
    control->adopt(std::move(*stream));
    // This must come before the next line, which moves control away and leaves it empty.
    playback_.set(control);
    playback_control_->set(std::move(control));
    watch_devices();
    return std::shared_ptr<state::MixerStatus>(mixer);
}

void AudioEngine::watch_devices() {
    // One watch serves both directions. A failed attempt leaves watch_ empty, so the next
    // successful start tries again.
    if (watch_) return;
    // The callback captures this and reads playback_ and capture_, so it must not run once the
    // engine is being destroyed.
    auto watch = context_->watch_devices([this] {
        // lock() yields null when the control is already gone, and otherwise keeps it alive for
        // the length of the call.
        if (auto control = playback_.get().lock()) control->devices_changed();
        if (auto control = capture_.get().lock()) control->devices_changed();
    });
    if (!watch) {
        // Audio goes on without the watch, so a failure here is only logged and the start still
        // succeeds.
        log::get(log::Target::voice).warn("device changes not reported: {}", watch.error().message());
        return;
    }
    watch_ = std::move(*watch);
}

std::unique_ptr<mumble_client::VoiceReceiver> AudioEngine::new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                                              boost::asio::any_io_executor executor) {
    // The cast undoes the conversion made at the end of start_playback. It gives null for a status
    // object that is not a Mixer, so pass the one returned there.
    return make_voice_receiver(tables_, std::dynamic_pointer_cast<Mixer>(mixer), std::move(executor));
}

state::DeviceList AudioEngine::list_devices() const {
    if (!context_) return {};
    return voice::list_devices(*context_, capture_control_->get());
}

}  // namespace orvin::voice
