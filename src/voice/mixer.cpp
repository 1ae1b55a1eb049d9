#include "voice/mixer.hpp"

#include "voice/samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvin::voice {
namespace {

constexpr double quarter_turn = 0.7853982;

// What one mixing pass copied before it took the speaker table.
struct Pass {
    state::ListenerPosition listener;
    std::string own_cell;
    std::size_t threshold;
};

void drop_front(std::deque<std::int16_t>& buffer, std::size_t count) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

void mix_speaker(SpeakerState& speaker, const Pass& pass, StereoBlock& out) {
    const std::size_t frames = out.left.size();
    if (speaker.buffer.empty()) return;
    if (in_other_cell(speaker.cell, pass.own_cell)) {
        drop_front(speaker.buffer, std::min(frames, speaker.buffer.size()));
        return;
    }
    if (speaker.priming) {
        if (speaker.buffer.size() < pass.threshold) return;
        speaker.priming = false;
    }
    if (speaker.buffer.size() < frames) {
        if (speaker.underruns != std::numeric_limits<std::uint32_t>::max()) ++speaker.underruns;
        speaker.priming = true;
        return;
    }
    const SpeakerGains gains = speaker_gains(speaker.position, speaker.range, pass.listener);
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = static_cast<float>(speaker.buffer[i]) / 32768.0f;
        out.left[i] += gains.left * sample;
        out.right[i] += gains.right * sample;
    }
    drop_front(speaker.buffer, frames);
}

float gained(float value, float gain) { return gain_applies(gain) ? std::clamp(value * gain, -1.0f, 1.0f) : value; }

float to_device(float value, float) { return value; }
std::int16_t to_device(float value, std::int16_t) { return float_to_i16(value); }

}  // namespace

Mixer::Mixer(std::shared_ptr<Guarded<state::ListenerPosition>> listener_position,
             std::shared_ptr<Guarded<std::string>> own_cell)
    : listener_position_(std::move(listener_position)), own_cell_(std::move(own_cell)) {}

std::uint32_t Mixer::total_underruns() const {
    return speakers_.with([](const SpeakerTable& speakers) {
        std::uint32_t total = 0;  // unsigned: wraps at 32 bits
        for (const auto& entry : speakers) total += entry.second.underruns;
        return total;
    });
}

std::uint32_t Mixer::priming_speakers() const {
    return speakers_.with([](const SpeakerTable& speakers) {
        return static_cast<std::uint32_t>(
            std::count_if(speakers.begin(), speakers.end(), [](const auto& entry) { return entry.second.priming; }));
    });
}

SpeakerGains speaker_gains(const std::optional<transport::VoicePosition>& speaker, std::optional<float> range,
                           const state::ListenerPosition& listener) {
    if (!speaker || !listener.valid) return {};
    const double audible = range.value_or(state::default_voice_range);
    const double dx = double{speaker->x} - double{listener.x};
    const double dy = double{speaker->y} - double{listener.y};
    const double dz = double{speaker->z} - double{listener.z};
    const double horizontal_sq = dx * dx + dy * dy;
    const double distance = std::sqrt(horizontal_sq + dz * dz);
    const double inner = std::min(0.25 * audible, 350.0);
    double attenuation = 1.0;
    if (distance > inner) {
        if (distance >= audible) return {0.0f, 0.0f};
        attenuation = 1.0 - (distance - inner) / (audible - inner);
        if (attenuation <= 0.0001) return {0.0f, 0.0f};
    }
    // Straight above or below, the direction is undefined: the tiny floor centres the pan.
    const double yaw = listener.yaw;
    const double pan = std::clamp((dx * std::cos(yaw) - dy * std::sin(yaw)) / std::max(std::sqrt(horizontal_sq), 0.0001),
                                  -1.0, 1.0);
    const double angle = (pan + 1.0) * quarter_turn;
    return {static_cast<float>(attenuation * std::cos(angle)), static_cast<float>(attenuation * std::sin(angle))};
}

bool in_other_cell(const std::optional<std::string>& speaker_cell, const std::string& own_cell) {
    return speaker_cell && own_cell != state::unknown_cell && *speaker_cell != state::unknown_cell &&
           *speaker_cell != own_cell;
}

StereoBlock mix_block(Mixer& mixer, std::size_t frames) {
    StereoBlock out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    const Pass pass{mixer.listener_position(), mixer.own_cell(), std::max(frames, priming_samples)};
    mixer.speakers().with([&](SpeakerTable& speakers) {
        for (auto& entry : speakers) mix_speaker(entry.second, pass, out);
    });
    for (auto& value : out.left) value = std::clamp(value, -1.0f, 1.0f);
    for (auto& value : out.right) value = std::clamp(value, -1.0f, 1.0f);
    return out;
}

PlaybackState::PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down)
    : mixer_(std::move(mixer)), down_(std::move(down)) {}

Result<PlaybackState> PlaybackState::create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate) {
    if (device_rate == engine_rate) return PlaybackState(std::move(mixer), std::nullopt);
    auto down = SincResampler::create(device_rate / double{engine_rate}, down_resampler_block, 2);
    if (!down) return Error("DownResampler: " + down.error().message());
    return PlaybackState(std::move(mixer), std::move(*down));
}

StereoBlock PlaybackState::render_block(std::size_t frames) {
    if (!down_) return mix_block(*mixer_, frames);
    while (left_.size() < frames) {
        const StereoBlock mixed = mix_block(*mixer_, down_resampler_block);
        interleaved_.clear();
        for (std::size_t i = 0; i < down_resampler_block; ++i) {
            interleaved_.push_back(mixed.left[i]);
            interleaved_.push_back(mixed.right[i]);
        }
        resampled_.clear();
        // A failed call leaves resampled_ empty and so contributes nothing.
        (void)down_->process(interleaved_, resampled_);
        for (std::size_t i = 0; i + 1 < resampled_.size(); i += 2) {
            left_.push_back(resampled_[i]);
            right_.push_back(resampled_[i + 1]);
        }
    }
    const auto count = static_cast<std::ptrdiff_t>(frames);
    StereoBlock out{{left_.begin(), left_.begin() + count}, {right_.begin(), right_.begin() + count}};
    left_.erase(left_.begin(), left_.begin() + count);
    right_.erase(right_.begin(), right_.begin() + count);
    return out;
}

void on_playback_buffer(const Guarded<state::AudioSettings>& settings, PlaybackState& state,
                        const DeviceBuffer& buffer, std::size_t channels) {
    // Plain variables, not a structured binding: clang 14 cannot capture those in the lambda.
    const auto output = settings.with([](const state::AudioSettings& current) {
        return std::pair{!current.output_gate_open || current.mute_output, current.gain_output};
    });
    const bool muted = output.first;
    const float gain = output.second;
    std::visit(
        [&](auto samples) {
            using Sample = typename decltype(samples)::value_type;
            std::fill(samples.begin(), samples.end(), Sample{});
            if (muted || channels == 0) return;
            const std::size_t frames = samples.size() / channels;
            const StereoBlock mixed = state.render_block(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                if (channels == 1) {
                    samples[i] = to_device(gained((mixed.left[i] + mixed.right[i]) * 0.5f, gain), Sample{});
                } else {
                    samples[i * channels] = to_device(gained(mixed.left[i], gain), Sample{});
                    samples[i * channels + 1] = to_device(gained(mixed.right[i], gain), Sample{});
                }
            }
        },
        buffer);
}

}  // namespace orvin::voice
