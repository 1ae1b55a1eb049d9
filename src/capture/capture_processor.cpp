/*
 * Takes each frame through the chain in two forms: 16-bit in samples_ for the echo canceller and
 * the gate, float on the same scale in scaled_ for suppression and gain. The suppressor's
 * probability, the canceller's voice flag and the frame's power make one voiced verdict, which
 * steers both gain and gate. The stages keep state between frames, so frames must come in stream
 * order.
 */
#include "capture/capture_processor.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

// Samples are on the 16-bit scale: a steady 16384 gives 0.25. An empty span would divide zero by
// zero.
double mean_square(std::span<const float> samples) {
    double sum = 0.0;
    for (const float sample : samples) sum += double{sample} * double{sample};
    return sum / (32768.0 * 32768.0 * static_cast<double>(samples.size()));
}

// As the microphone level: 1000 × the RMS over full scale, capped at 1000.
std::uint32_t level_of(const PcmFrame& frame) {
    double sum = 0.0;
    for (const std::int16_t sample : frame) sum += (sample / 32768.0) * (sample / 32768.0);
    return static_cast<std::uint32_t>(1000.0 * std::min(1.0, std::sqrt(sum / static_cast<double>(frame.size()))));
}

float figure(const std::optional<float>& value) { return value.value_or(state::CaptureFigures::unmeasured); }

}  // namespace

Result<std::unique_ptr<CaptureProcessor>> CaptureProcessor::create(ProcessingCells cells) {
    auto echo = EchoCanceller::create();
    if (!echo) return Error("capture processing", echo.error());
    return std::unique_ptr<CaptureProcessor>(new CaptureProcessor(std::move(cells), std::move(*echo)));
}

// far_end_ reads cells_, not the moved-from parameter, which works because cells_ is declared
// first.
CaptureProcessor::CaptureProcessor(ProcessingCells cells, EchoCanceller echo)
    : cells_(std::move(cells)), far_end_(cells_.reference), echo_(std::move(echo)) {}

ActivationGate::Admitted CaptureProcessor::process(std::span<const std::int16_t, frame_samples> frame) {
    const state::ProcessingSettings chain = cells_.processing->get();
    if (cells_.settings->get().hard_mute) {
        gate_.shut();
        return {};
    }
    std::copy(frame.begin(), frame.end(), samples_.begin());
    // The far end goes in before the microphone frame, so the canceller already has the sound
    // whose echo it is to remove.
    for (const PcmFrame& played : far_end_.due()) echo_.far_end(played);
    echo_.process(samples_, chain.echo_cancellation);

    std::copy(samples_.begin(), samples_.end(), scaled_.begin());
    // Taken before suppression, for the detector; the gain measures again, as suppression may have
    // changed scaled_.
    const double power = mean_square(scaled_);
    // Gain and activation need the speech probability too, so the suppressor runs for them even
    // with suppression switched off.
    const bool listens = chain.noise_suppression || chain.auto_gain || chain.voice_activation;
    const float probability = listens ? noise_.process(scaled_, chain.noise_suppression) : 0.0f;
    const bool voiced = listens && detector_.voiced(probability, echo_.voice(), power);
    // What is left of an echo is no measure of the player's voice.
    if (chain.auto_gain) gain_.process(scaled_, voiced && !echo_.may_hold_echo(), mean_square(scaled_));
    std::transform(scaled_.begin(), scaled_.end(), samples_.begin(), [](float sample) { return clamp_to_i16(sample); });

    report(samples_, probability);
    return gate_.admit(samples_, voiced, chain.voice_activation);
}

void CaptureProcessor::report(const PcmFrame& processed, float probability) {
    state::CaptureFigures& figures = *cells_.figures;
    figures.processed_level.store(level_of(processed));
    figures.voice_probability.store(probability);
    if (++frames_ % metrics_every_frames != 0) return;
    const EchoCanceller::Metrics metrics = echo_.metrics();
    figures.echo_erl_db.store(figure(metrics.erl_db));
    figures.echo_erle_db.store(figure(metrics.erle_db));
}

}  // namespace orvin::voice
