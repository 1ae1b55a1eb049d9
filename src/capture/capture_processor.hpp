#pragma once
// The microphone's processing chain, on the encoder's side of the capture channel, one 10 ms frame
// at 48 kHz at a time, in this order: the high-pass filter and the echo canceller (its far end what
// the speakers played, from the playback reference), noise suppression, automatic gain, and voice
// activation. Each switch is read at every frame, so a change takes effect at the next one. The
// game's privacy switch cuts at once: a frame that comes through while it is set is not sent. What
// the chain measured goes to the capture figures for the control API.
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "state/audio_settings.hpp"
#include "state/processing_settings.hpp"
#include "capture/auto_gain.hpp"
#include "capture/echo_canceller.hpp"
#include "capture/far_end_feed.hpp"
#include "capture/noise_suppressor.hpp"
#include "dsp/playback_reference.hpp"
#include "dsp/samples.hpp"
#include "capture/speech_detector.hpp"
#include "capture/activation_gate.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace orvin::voice {

// What the chain reads and where it reports.
struct ProcessingCells {
    std::shared_ptr<const Guarded<state::AudioSettings>> settings;
    std::shared_ptr<const Guarded<state::ProcessingSettings>> processing;
    std::shared_ptr<const PlaybackReference> reference;
    std::shared_ptr<state::CaptureFigures> figures;
};

class CaptureProcessor {
public:
    // How often the echo canceller's metrics are copied to the figures.
    static constexpr std::size_t metrics_every_frames = 10;

    static Result<std::unique_ptr<CaptureProcessor>> create(ProcessingCells cells);

    // One frame of the microphone through the chain: the frames to send now (none while voice
    // activation holds the microphone back, those it kept with the frame that opens a spurt).
    ActivationGate::Admitted process(std::span<const std::int16_t, frame_samples> frame);

private:
    CaptureProcessor(ProcessingCells cells, EchoCanceller echo);
    void report(const PcmFrame& processed, float probability);

    ProcessingCells cells_;
    FarEndFeed far_end_;
    EchoCanceller echo_;
    NoiseSuppressor noise_;
    SpeechDetector detector_;
    AutoGain gain_;
    ActivationGate gate_;
    PcmFrame samples_{};
    std::array<float, frame_samples> scaled_{};
    std::size_t frames_ = 0;
};

}  // namespace orvin::voice
