#include "capture/echo_canceller.hpp"

// On Windows this includes <windows.h>, whose macros `near` and `far` must not meet a name here.
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <string>

namespace orvin::voice {
namespace {

using webrtc::AudioProcessing;

constexpr int no_metric = -100;  // what the module reports for a figure it has not measured

void fill(webrtc::AudioFrame& into, const PcmFrame& samples) {
    into.sample_rate_hz_ = static_cast<int>(engine_rate);
    into.num_channels_ = 1;
    into.samples_per_channel_ = frame_samples;
    std::copy(samples.begin(), samples.end(), into.data_);
}

// The module measures anew about once a second; the latest of those is what a player hears now.
std::optional<float> metric(const AudioProcessing::Statistic& statistic) {
    if (statistic.instant == no_metric) return std::nullopt;
    return static_cast<float>(statistic.instant);
}

Error module_error(const char* what, int code) { return Error(std::string(what) + ": error " + std::to_string(code)); }

}  // namespace

struct EchoCanceller::Module {
    std::unique_ptr<AudioProcessing> apm;
    webrtc::AudioFrame frame;
    bool cancelling = false;
};

EchoCanceller::EchoCanceller(std::unique_ptr<Module> module) : module_(std::move(module)) {}
EchoCanceller::EchoCanceller(EchoCanceller&&) noexcept = default;
EchoCanceller& EchoCanceller::operator=(EchoCanceller&&) noexcept = default;
EchoCanceller::~EchoCanceller() = default;

Result<EchoCanceller> EchoCanceller::create() {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    auto module = std::make_unique<Module>();
    module->apm.reset(AudioProcessing::Create(config));
    if (!module->apm) return Error("audio processing module: not created");
    AudioProcessing& apm = *module->apm;
    // Without this the module starts at 16 kHz and refuses the first far-end frame.
    const webrtc::StreamConfig mono(static_cast<int>(engine_rate), 1);
    if (const int code = apm.Initialize(webrtc::ProcessingConfig{{mono, mono, mono, mono}}); code != 0) {
        return module_error("audio processing module", code);
    }
    if (const int code = apm.high_pass_filter()->Enable(true); code != 0) return module_error("high-pass filter", code);
    webrtc::EchoCancellation& echo = *apm.echo_cancellation();
    echo.enable_drift_compensation(false);
    echo.set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    echo.enable_metrics(true);
    webrtc::VoiceDetection& detector = *apm.voice_detection();
    // Quiet speech still counts; steady noise is for the chain's own voice rule to weigh.
    detector.set_likelihood(webrtc::VoiceDetection::kLowLikelihood);
    if (const int code = detector.Enable(true); code != 0) return module_error("voice detection", code);
    return EchoCanceller(std::move(module));
}

void EchoCanceller::far_end(const PcmFrame& frame) {
    if (!module_->cancelling) return;
    fill(module_->frame, frame);
    module_->apm->ProcessReverseStream(&module_->frame);
}

void EchoCanceller::process(PcmFrame& frame, bool cancel) {
    Module& m = *module_;
    if (cancel != m.cancelling) {
        m.apm->echo_cancellation()->Enable(cancel);
        m.cancelling = cancel;
    }
    if (m.cancelling) m.apm->set_stream_delay_ms(assumed_delay_ms);
    fill(m.frame, frame);
    // A failed frame keeps what it had: the filters are worth less than the audio.
    if (m.apm->ProcessStream(&m.frame) != AudioProcessing::kNoError) return;
    std::copy_n(m.frame.data_, frame_samples, frame.begin());
}

bool EchoCanceller::voice() const { return module_->apm->voice_detection()->stream_has_voice(); }

bool EchoCanceller::may_hold_echo() const {
    return module_->cancelling && module_->apm->echo_cancellation()->stream_has_echo();
}

EchoCanceller::Metrics EchoCanceller::metrics() const {
    if (!module_->cancelling) return {};
    webrtc::EchoCancellation::Metrics figures;
    if (module_->apm->echo_cancellation()->GetMetrics(&figures) != AudioProcessing::kNoError) return {};
    return {metric(figures.echo_return_loss), metric(figures.echo_return_loss_enhancement)};
}

}  // namespace orvin::voice
