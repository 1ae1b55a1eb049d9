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
    const std::string& own_cell;  // the stream's own copy, reused from block to block
};

bool quiet(const SampleRing& buffer, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(std::int32_t{buffer[i]}) > quiet_peak) return false;
    }
    return true;
}

// Delay to lose in whole quiet blocks goes at once: nobody hears a pause get shorter.
void skip_quiet_blocks(SpeakerState& speaker, std::size_t frames) {
    while (speaker.playout.skippable() >= frames && speaker.buffer.size() >= 2 * frames &&
           quiet(speaker.buffer, frames)) {
        speaker.buffer.drop_front(frames);
        speaker.playout.skipped(frames);
    }
}

// Adds the first `frames` buffered samples, at the speaker's gains.
void add_plain(const SampleRing& buffer, std::size_t frames, const SpeakerGains& gains, StereoBlock& out) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float sample = static_cast<float>(buffer[i]) / 32768.0f;
        out.left[i] += gains.left * sample;
        out.right[i] += gains.right * sample;
    }
}

// Adds `frames` output samples made from the first `taken` buffered ones, linearly
// interpolated: with as many taken as made, the samples themselves.
void add_resampled(const SampleRing& buffer, std::size_t frames, std::size_t taken, const SpeakerGains& gains,
                   StereoBlock& out) {
    if (taken == frames) {
        add_plain(buffer, frames, gains, out);
        return;
    }
    const double step = static_cast<double>(taken) / static_cast<double>(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double at = static_cast<double>(i) * step;
        const auto index = static_cast<std::size_t>(at);
        const auto fraction = static_cast<float>(at - static_cast<double>(index));
        float value = static_cast<float>(buffer[index]);
        if (fraction > 0.0f && index + 1 < buffer.size()) {
            value += fraction * (static_cast<float>(buffer[index + 1]) - value);
        }
        const float sample = value / 32768.0f;
        out.left[i] += gains.left * sample;
        out.right[i] += gains.right * sample;
    }
}

void mix_speaker(SpeakerState& speaker, const Pass& pass, StereoBlock& out) {
    const std::size_t frames = out.left.size();
    PlayoutDelay& playout = speaker.playout;
    if (speaker.buffer.empty()) {
        // Out of audio on a block boundary, whether the speaker paused or a packet is late: what
        // comes next waits for its playout first. Nothing was cut short, so no underrun is counted.
        speaker.priming = true;
        playout.waited(frames);
        return;
    }
    if (state::in_other_cell(speaker.cell, pass.own_cell)) {
        speaker.buffer.drop_front(frames);
        return;
    }
    if (speaker.priming) {
        if (!playout.ready(speaker.buffer.size(), frames)) {
            playout.waited(frames);
            return;
        }
        speaker.priming = false;
    }
    if (speaker.buffer.size() < frames) {
        if (speaker.underruns != std::numeric_limits<std::uint32_t>::max()) ++speaker.underruns;
        speaker.priming = true;
        playout.waited(frames);
        return;
    }
    skip_quiet_blocks(speaker, frames);
    const bool quiet_front = playout.wants_stretch() && quiet(speaker.buffer, frames);
    const std::size_t taken = playout.take_for(frames, speaker.buffer.size(), quiet_front);
    add_resampled(speaker.buffer, frames, taken, speaker_gains(speaker.position, speaker.range, pass.listener), out);
    speaker.buffer.drop_front(taken);
}

float gained(float value, float gain) { return gain_applies(gain) ? value * gain : value; }

// The DownResampler may ring a little past the limiter's full scale.
float to_device(float value, float) { return std::clamp(value, -1.0f, 1.0f); }
std::int16_t to_device(float value, std::int16_t) { return float_to_i16(value); }

// The rendered block into the first frames of the device's samples.
template <class Sample>
void write_rendered(const StereoBlock& rendered, std::span<Sample> samples, std::size_t channels) {
    for (std::size_t i = 0; i < rendered.left.size(); ++i) {
        const float left = rendered.left[i];
        const float right = rendered.right[i];
        if (channels == 1) {
            samples[i] = to_device((left + right) * 0.5f, Sample{});
        } else {
            samples[i * channels] = to_device(left, Sample{});
            samples[i * channels + 1] = to_device(right, Sample{});
        }
    }
}

// Unsigned: wraps at 32 bits.
std::uint32_t wrapping_sum(const SpeakerTable& speakers, std::uint32_t SpeakerState::*counter) {
    std::uint32_t total = 0;
    for (const auto& entry : speakers) total += entry.second.*counter;
    return total;
}

void reserve_block(StereoBlock& block, std::size_t frames) {
    block.left.reserve(frames);
    block.right.reserve(frames);
}

}  // namespace

Mixer::Mixer(std::shared_ptr<Guarded<state::ListenerPosition>> listener_position,
             std::shared_ptr<Guarded<std::string>> own_cell, std::shared_ptr<PlaybackReference> reference)
    : listener_position_(std::move(listener_position)), own_cell_(std::move(own_cell)), reference_(std::move(reference)) {}

void Mixer::forget_speaker(std::uint32_t session_id) {
    auto removed = speakers_.with([&](SpeakerTable& speakers) { return speakers.extract(session_id); });
}

void Mixer::hold_back() {
    speakers_.with([](SpeakerTable& speakers) {
        for (auto& entry : speakers) entry.second.buffer.keep_newest(entry.second.playout.restart());
    });
}

std::uint32_t Mixer::total_underruns() const {
    return speakers_.with([](const SpeakerTable& speakers) { return wrapping_sum(speakers, &SpeakerState::underruns); });
}

std::vector<state::SpeakerFigures> Mixer::speaker_figures() const {
    const state::ListenerPosition listener = listener_position();
    std::string own_cell;
    copy_own_cell(own_cell);
    const auto now = clock::Monotonic::now();
    return speakers_.with([&](const SpeakerTable& speakers) {
        std::vector<state::SpeakerFigures> figures;
        figures.reserve(speakers.size());
        for (const auto& [session, speaker] : speakers) {
            state::SpeakerFigures f;
            f.session = session;
            f.cell = speaker.cell;
            f.range = speaker.range;
            if (speaker.position) f.position = state::SpeakerPoint{speaker.position->x, speaker.position->y, speaker.position->z};
            if (speaker.last_voice) f.voice_age_ms = clock::whole_ms_since(*speaker.last_voice, now);
            if (!state::in_other_cell(speaker.cell, own_cell)) {
                const SpeakerGains gains = speaker_gains(speaker.position, speaker.range, listener);
                f.gain_left = gains.left;
                f.gain_right = gains.right;
            }
            f.buffered_samples = speaker.buffer.size();
            f.underruns = speaker.underruns;
            f.priming = speaker.priming;
            figures.push_back(std::move(f));
        }
        return figures;
    });
}

std::uint32_t Mixer::total_rebuilt_frames() const {
    return speakers_.with([](const SpeakerTable& speakers) { return wrapping_sum(speakers, &SpeakerState::rebuilt_frames); });
}

std::uint32_t Mixer::total_concealed_frames() const {
    return speakers_.with([](const SpeakerTable& speakers) { return wrapping_sum(speakers, &SpeakerState::concealed_frames); });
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
    const state::ListenerView view = state::view_from(listener, speaker->x, speaker->y, speaker->z);
    const double inner = std::min(0.25 * audible, 350.0);
    double attenuation = 1.0;
    if (view.distance > inner) {
        if (view.distance >= audible) return {0.0f, 0.0f};
        attenuation = 1.0 - (view.distance - inner) / (audible - inner);
        if (attenuation <= 0.0001) return {0.0f, 0.0f};
    }
    // Straight above or below, the direction is undefined: the tiny floor centres the pan.
    const double pan = std::clamp(view.right / std::max(view.horizontal, 0.0001), -1.0, 1.0);
    const double angle = (pan + 1.0) * quarter_turn;
    return {static_cast<float>(attenuation * std::cos(angle)), static_cast<float>(attenuation * std::sin(angle))};
}

void mix_block(Mixer& mixer, std::size_t frames, MixBuffers& buffers) {
    StereoBlock& out = buffers.block;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    mixer.copy_own_cell(buffers.own_cell);
    const Pass pass{mixer.listener_position(), buffers.own_cell};
    mixer.speakers().with([&](SpeakerTable& speakers) {
        for (auto& entry : speakers) mix_speaker(entry.second, pass, out);
    });
}

PlaybackState::PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down)
    : mixer_(std::move(mixer)), down_(std::move(down)), limiter_(engine_rate) {
    reserve_block(mix_.block, std::max(longest_render_block, down_resampler_block));
    mix_.own_cell.reserve(cell_name_room);
    if (!down_) return;
    // One resampler call yields at most the block times the ratio, rounded up, and one more.
    const double per_block = static_cast<double>(down_resampler_block) * down_->ratio();
    const auto per_call = static_cast<std::size_t>(std::ceil(per_block)) + 1;
    reserve_block(carry_, longest_render_block + per_call);
    reserve_block(out_, longest_render_block);
    interleaved_.reserve(2 * down_resampler_block);
    resampled_.reserve(2 * per_call);
}

Result<PlaybackState> PlaybackState::create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate) {
    if (device_rate == engine_rate) return PlaybackState(std::move(mixer), std::nullopt);
    auto down = SincResampler::create(device_rate / double{engine_rate}, down_resampler_block, 2);
    if (!down) return Error("DownResampler: " + down.error().message());
    return PlaybackState(std::move(mixer), std::move(*down));
}

void PlaybackState::finish(StereoBlock& block, float gain) {
    for (std::size_t i = 0; i < block.left.size(); ++i) {
        block.left[i] = gained(block.left[i], gain);
        block.right[i] = gained(block.right[i], gain);
        limiter_.process(block.left[i], block.right[i]);
    }
    if (PlaybackReference* reference = mixer_->reference()) reference->write(block.left, block.right);
}

const StereoBlock& PlaybackState::render_block(std::size_t frames, float gain) {
    if (!down_) {
        mix_block(*mixer_, frames, mix_);
        finish(mix_.block, gain);
        return mix_.block;
    }
    while (carry_.left.size() < frames) {
        mix_block(*mixer_, down_resampler_block, mix_);
        finish(mix_.block, gain);
        interleaved_.clear();
        for (std::size_t i = 0; i < down_resampler_block; ++i) {
            interleaved_.push_back(mix_.block.left[i]);
            interleaved_.push_back(mix_.block.right[i]);
        }
        resampled_.clear();
        // A failed call leaves resampled_ empty and so contributes nothing.
        (void)down_->process(interleaved_, resampled_);
        for (std::size_t i = 0; i + 1 < resampled_.size(); i += 2) {
            carry_.left.push_back(resampled_[i]);
            carry_.right.push_back(resampled_[i + 1]);
        }
    }
    const auto count = static_cast<std::ptrdiff_t>(frames);
    out_.left.assign(carry_.left.begin(), carry_.left.begin() + count);
    out_.right.assign(carry_.right.begin(), carry_.right.begin() + count);
    carry_.left.erase(carry_.left.begin(), carry_.left.begin() + count);
    carry_.right.erase(carry_.right.begin(), carry_.right.begin() + count);
    return out_;
}

void on_playback_buffer(const Guarded<state::AudioSettings>& settings, PlaybackState& state,
                        const DeviceBuffer& buffer, std::size_t channels) {
    // Plain variables, not a structured binding: clang 14 cannot capture those in the lambda.
    const auto output = settings.with([](const state::AudioSettings& current) {
        return std::pair{!current.output_gate_open || current.mute_output, current.gain_output};
    });
    const bool muted = output.first;
    const float gain = output.second;
    // Voice that piled up while the stream was waking (a slow sound server, a busy machine) is
    // late already; trimming it by playing faster would take seconds of raised pitch.
    if (state.resumed_from_rest()) state.hold_back();
    std::visit(
        [&](auto samples) {
            using Sample = typename decltype(samples)::value_type;
            std::fill(samples.begin(), samples.end(), Sample{});
            if (muted) {
                state.hold_back();
                return;
            }
            if (channels == 0) return;
            const std::size_t frames = samples.size() / channels;
            for (std::size_t done = 0; done < frames;) {
                const std::size_t slice = std::min(frames - done, longest_render_block);
                write_rendered(state.render_block(slice, gain), samples.subspan(done * channels), channels);
                done += slice;
            }
        },
        buffer);
}

}  // namespace orvin::voice
