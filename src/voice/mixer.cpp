/*
 * Mixes the speakers' buffered voices into stereo at the engine rate and writes the result into
 * the device's buffer. on_playback_buffer cuts that buffer into slices, and
 * PlaybackState::render_block fills each one: mix_block sums the voices, finish applies gain and
 * limiter, and a resampler follows when the device runs at another rate. mix_speaker decides for
 * each speaker whether to wait, to discard or to play, and how many samples to take. The speaker
 * table is shared through its lock between this path, the figures and the removal of speakers,
 * while each PlaybackState belongs to one stream.
 */
#include "voice/mixer.hpp"

#include "voice/samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvin::voice {
namespace {

// What one mixing pass copied before it took the speaker table, and the room it reuses.
struct Pass {
    const Mixer& mixer;
    state::ListenerPosition listener;
    const std::string& own_cell;  // the stream's own copy, reused from block to block
    clock::Monotonic::time_point now;
    std::vector<float>& voice;
};

bool quiet(const SampleRing& buffer, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Widened first, since the size of the lowest sample, 32768, does not fit into 16 bits.
        if (std::abs(std::int32_t{buffer[i]}) > quiet_peak) return false;
    }
    return true;
}

// Delay to lose in whole quiet blocks goes at once: nobody hears a pause get shorter.
void skip_quiet_blocks(SpeakerState& speaker, std::size_t frames) {
    // Two blocks must be there so that a full one is left to play after the drop. With blocks of
    // 480, a buffer of 1000 samples can lose one and keep 520, while 959 samples lose none.
    while (speaker.playout.skippable() >= frames && speaker.buffer.size() >= 2 * frames &&
           quiet(speaker.buffer, frames)) {
        speaker.buffer.drop_front(frames);
        speaker.playout.skipped(frames);
    }
}

// `frames` samples made from the first `taken` buffered ones, linearly interpolated (with as
// many taken as made, the samples themselves), scaled to -1..1.
void read_voice(const SampleRing& buffer, std::size_t taken, std::span<float> voice) {
    const std::size_t frames = voice.size();
    if (taken == frames) {
        for (std::size_t i = 0; i < frames; ++i) voice[i] = static_cast<float>(buffer[i]) / 32768.0f;
        return;
    }
    // Example: 484 samples taken for 480 made give a step of about 1.0083, so output 240 reads
    // position 242. The voice plays slightly faster and its delay shrinks by 4 samples; fewer
    // taken than made does the opposite.
    const double step = static_cast<double>(taken) / static_cast<double>(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double at = static_cast<double>(i) * step;
        const auto index = static_cast<std::size_t>(at);
        const auto fraction = static_cast<float>(at - static_cast<double>(index));
        float value = static_cast<float>(buffer[index]);
        // When stretching, the last position can lie past the last taken sample: with 476 taken
        // for 480, output 479 falls just after index 475. Its neighbour 476 may not be buffered
        // yet, and then the sample is used as it is.
        if (fraction > 0.0f && index + 1 < buffer.size()) {
            value += fraction * (static_cast<float>(buffer[index + 1]) - value);
        }
        voice[i] = value / 32768.0f;
    }
}

// The speaker's colour: the party's radio, or what stands between the players.
void colour_voice(SpeakerState& speaker, const SpeakerMix& mix, std::span<float> voice) {
    // One or the other: a voice on the radio is not muffled by what stands between the players.
    if (mix.radio) {
        speaker.radio.process(voice);
    } else {
        speaker.occlusion.process(voice, mix.occlusion);
    }
}

// Adds to what is there, so the voices sum up. mix_block has to zero the block first, and the
// limiter in finish() deals with sums beyond full scale.
void place_voice(std::span<const float> voice, const SpeakerGains& gains, StereoBlock& out) {
    for (std::size_t i = 0; i < voice.size(); ++i) {
        out.left[i] += gains.left * voice[i];
        out.right[i] += gains.right * voice[i];
    }
}

// Adds one speaker's share of the block. Each early return leaves the output untouched, which is
// silence from this speaker and does not disturb the others.
void mix_speaker(const SpeakerKey& key, SpeakerState& speaker, const Pass& pass, StereoBlock& out) {
    const std::size_t frames = out.left.size();
    PlayoutDelay& playout = speaker.playout;
    if (speaker.buffer.empty()) {
        // Out of audio on a block boundary, whether the speaker paused or a packet is late: what
        // comes next waits for its playout first. Nothing was cut short, so no underrun is counted.
        speaker.priming = true;
        playout.waited(frames);
        return;
    }
    const SpeakerMix mix = speaker_mix(key.stream, {speaker.position, speaker.range, speaker.cell}, pass.listener,
                                       pass.own_cell, pass.mixer.choices_for(speaker.name, pass.now));
    // Decided before the priming test, so an unheard speaker's voice does not pile up and play
    // late once it can be heard again.
    if (!mix.heard) {
        // Decoded all the same, and gone as it would have played.
        speaker.buffer.drop_front(frames);
        return;
    }
    // While priming, voice stays in the buffer until the playout delay finds enough of it; the
    // flag then stays off until the buffer runs dry or short.
    if (speaker.priming) {
        if (!playout.ready(speaker.buffer.size(), frames)) {
            playout.waited(frames);
            return;
        }
        speaker.priming = false;
    }
    // A buffer that ends inside a block is a real underrun. The few samples left are not played
    // now but kept, and they come first once priming is over. The counter stops at its maximum
    // instead of starting again at zero.
    if (speaker.buffer.size() < frames) {
        if (speaker.underruns != std::numeric_limits<std::uint32_t>::max()) ++speaker.underruns;
        speaker.priming = true;
        playout.waited(frames);
        return;
    }
    // Has to come before take_for, which is given the buffer size that is left after the skipping.
    skip_quiet_blocks(speaker, frames);
    // The playout is asked first, so the block is scanned for quiet just when a stretch is wanted.
    const bool quiet_front = playout.wants_stretch() && quiet(speaker.buffer, frames);
    const std::size_t taken = playout.take_for(frames, speaker.buffer.size(), quiet_front);
    // The shared scratch room is at least `frames` long, because mix_block grows it before the
    // pass, and each speaker overwrites it.
    const std::span<float> voice(pass.voice.data(), frames);
    read_voice(speaker.buffer, taken, voice);
    colour_voice(speaker, mix, voice);
    place_voice(voice, mix.gains, out);
    // Drops what was read, not what was made: the difference between the two is how the delay
    // changes.
    speaker.buffer.drop_front(taken);
}

float gained(float value, float gain) { return gain_applies(gain) ? value * gain : value; }

// The DownResampler may ring a little past the limiter's full scale.
float to_device(float value, float) { return std::clamp(value, -1.0f, 1.0f); }
// The second argument is there to pick the overload: write_rendered passes Sample{}, so the
// device's sample type selects the conversion.
std::int16_t to_device(float value, std::int16_t) { return float_to_i16(value); }

// The rendered block into the first frames of the device's samples.
template <class Sample>
void write_rendered(const StereoBlock& rendered, std::span<Sample> samples, std::size_t channels) {
    for (std::size_t i = 0; i < rendered.left.size(); ++i) {
        const float left = rendered.left[i];
        const float right = rendered.right[i];
        if (channels == 1) {
            // The average and not the sum, so mono stays within the range of the two sides: 0.6
            // and 0.2 give 0.4.
            samples[i] = to_device((left + right) * 0.5f, Sample{});
        } else {
            // Stereo goes to the first two channels. Further ones keep the silence that
            // on_playback_buffer filled in.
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
             std::shared_ptr<Guarded<std::string>> own_cell, std::shared_ptr<PlaybackReference> reference,
             std::shared_ptr<const Guarded<state::ListenerChoices>> choices)
    : listener_position_(std::move(listener_position)),
      own_cell_(std::move(own_cell)),
      reference_(std::move(reference)),
      choices_(std::move(choices)) {}

void Mixer::forget_speaker(std::uint32_t session_id) {
    // The entries are moved out of the table and handed back, so their buffers are freed after the
    // lock is released and the mixing does not wait for that.
    const auto removed = speakers_.with([&](SpeakerTable& speakers) {
        return std::pair{speakers.extract({session_id, VoiceStream::positional}),
                         speakers.extract({session_id, VoiceStream::party})};
    });
}

state::PlayerMix Mixer::choices_for(std::string_view name, clock::Monotonic::time_point now) const {
    // Without shared choices a default mix applies. mix_speaker and speaker_figures call this
    // while they hold the speaker table, so the choices lock is taken inside that one; taking the
    // two in the opposite order elsewhere could deadlock.
    if (!choices_) return {};
    return choices_->with([&](const state::ListenerChoices& choices) { return state::mix_of(choices, name, now); });
}

// Keeps just the newest samples of each speaker, as many as the restarted playout delay asks for,
// so that sound resumes with recent voice and not with a backlog.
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
        for (const auto& [key, speaker] : speakers) {
            const std::optional<std::uint64_t> age =
                speaker.last_voice ? std::optional(clock::whole_ms_since(*speaker.last_voice, now)) : std::nullopt;
            // A player heard on both streams is one speaker: its positional figures, and its voice
            // as recent as the newer of the two.
            if (!figures.empty() && figures.back().session == key.session) {
                // The smaller age wins: 300 ms and 40 ms give 40. A stream that had no voice yet
                // does not replace a known age.
                if (age && (!figures.back().voice_age_ms || *age < *figures.back().voice_age_ms)) {
                    figures.back().voice_age_ms = age;
                }
                continue;
            }
            state::SpeakerFigures f;
            f.session = key.session;
            f.cell = speaker.cell;
            f.range = speaker.range;
            if (speaker.position) f.position = state::SpeakerPoint{speaker.position->x, speaker.position->y, speaker.position->z};
            f.voice_age_ms = age;
            // The same calculation as in mix_speaker, so the figures show the gains the mixing
            // would use at this moment.
            const SpeakerMix mix = speaker_mix(key.stream, {speaker.position, speaker.range, speaker.cell}, listener,
                                               own_cell, choices_for(speaker.name, now));
            // For an unheard speaker the gains keep the defaults of the figures.
            if (mix.heard) {
                f.gain_left = mix.gains.left;
                f.gain_right = mix.gains.right;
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

// Fills buffers.block with `frames` samples of all speakers together, in -1..1 per voice but not
// yet limited. With enough room reserved, assign() and the own cell's copy reuse their memory.
void mix_block(Mixer& mixer, std::size_t frames, MixBuffers& buffers) {
    StereoBlock& out = buffers.block;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    mixer.copy_own_cell(buffers.own_cell);
    // A playback stream sized this when it opened; only other callers grow it here.
    if (buffers.voice.size() < frames) buffers.voice.resize(frames);
    // Position, cell and time are read once and before the table's lock, so all speakers of a
    // block are judged by the same listener and the same moment.
    const Pass pass{mixer, mixer.listener_position(), buffers.own_cell, clock::Monotonic::now(), buffers.voice};
    mixer.speakers().with([&](SpeakerTable& speakers) {
        for (auto& [key, speaker] : speakers) mix_speaker(key, speaker, pass, out);
    });
}

PlaybackState::PlaybackState(std::shared_ptr<Mixer> mixer, std::optional<SincResampler> down)
    : mixer_(std::move(mixer)), down_(std::move(down)), limiter_(engine_rate) {
    // Room is made here so that the audio callback need not allocate. Both sizes count because
    // mix_block is asked for up to longest_render_block frames without a resampler and for
    // down_resampler_block with one.
    reserve_block(mix_.block, std::max(longest_render_block, down_resampler_block));
    mix_.own_cell.reserve(cell_name_room);
    mix_.voice.resize(std::max(longest_render_block, down_resampler_block));
    if (!down_) return;
    // One resampler call yields at most the block times the ratio, rounded up, and one more.
    const double per_block = static_cast<double>(down_resampler_block) * down_->ratio();
    const auto per_call = static_cast<std::size_t>(std::ceil(per_block)) + 1;
    // render_block resamples again just while the carry is shorter than the slice, so it ends
    // below one slice plus one call's yield.
    reserve_block(carry_, longest_render_block + per_call);
    reserve_block(out_, longest_render_block);
    interleaved_.reserve(2 * down_resampler_block);
    // Doubled because left and right are interleaved here.
    resampled_.reserve(2 * per_call);
}

Result<PlaybackState> PlaybackState::create(std::shared_ptr<Mixer> mixer, std::uint32_t device_rate) {
    // At the engine's own rate there is no resampler, and render_block mixes exactly the frames it
    // is asked for.
    if (device_rate == engine_rate) return PlaybackState(std::move(mixer), std::nullopt);
    auto down = SincResampler::create(device_rate / double{engine_rate}, down_resampler_block, 2);
    if (!down) return Error("DownResampler: " + down.error().message());
    return PlaybackState(std::move(mixer), std::move(*down));
}

// The gain comes before the limiter, so a raised volume is limited too. The reference is written
// after both and before any resampling: it holds the finished sound, at the engine rate.
void PlaybackState::finish(StereoBlock& block, float gain) {
    for (std::size_t i = 0; i < block.left.size(); ++i) {
        block.left[i] = gained(block.left[i], gain);
        block.right[i] = gained(block.right[i], gain);
        limiter_.process(block.left[i], block.right[i]);
    }
    if (PlaybackReference* reference = mixer_->reference()) reference->write(block.left, block.right);
}

// The result refers to a member and is overwritten by the next call, so it has to be used up
// first. `frames` should not exceed longest_render_block, the size the buffers were reserved for.
const StereoBlock& PlaybackState::render_block(std::size_t frames, float gain) {
    if (!down_) {
        mix_block(*mixer_, frames, mix_);
        finish(mix_.block, gain);
        return mix_.block;
    }
    // The resampler takes fixed blocks, so more may come out than was asked for; the carry keeps
    // the rest. If a call yields 441 frames and 512 are wanted, two calls give 882 and 370 stay.
    // The next slice then needs one call.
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

// The audio callback's work for one device buffer. The settings are copied out under their lock
// once, so the whole buffer has one gain and no lock on them is held while rendering.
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
            // Silence first, so each early return below leaves a valid buffer, as do channels
            // beyond the second and samples that do not fill a whole frame.
            std::fill(samples.begin(), samples.end(), Sample{});
            if (muted) {
                // The speakers' buffers go on filling while nothing is played, so they are trimmed
                // in each muted callback and unmuting does not start with old voice.
                state.hold_back();
                return;
            }
            // Guards the division below.
            if (channels == 0) return;
            const std::size_t frames = samples.size() / channels;
            // The device may ask for more than the reserved buffers hold, so the work goes in
            // slices: a request of two and a half times longest_render_block takes three. The
            // offset is in samples, hence the factor of channels.
            for (std::size_t done = 0; done < frames;) {
                const std::size_t slice = std::min(frames - done, longest_render_block);
                write_rendered(state.render_block(slice, gain), samples.subspan(done * channels), channels);
                done += slice;
            }
        },
        buffer);
}

}  // namespace orvin::voice
