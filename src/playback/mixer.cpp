#include "playback/mixer.hpp"

#include <algorithm>
#include <utility>

namespace orvin::voice {
namespace {

// Unsigned: wraps at 32 bits.
std::uint32_t wrapping_sum(const SpeakerTable& speakers, std::uint32_t SpeakerState::*counter) {
    std::uint32_t total = 0;
    for (const auto& entry : speakers) total += entry.second.*counter;
    return total;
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
    const auto removed = speakers_.with([&](SpeakerTable& speakers) {
        return std::pair{speakers.extract({session_id, VoiceStream::positional}),
                         speakers.extract({session_id, VoiceStream::party})};
    });
}

state::PlayerMix Mixer::choices_for(std::string_view name, clock::Monotonic::time_point now) const {
    if (!choices_) return {};
    return choices_->with([&](const state::ListenerChoices& choices) { return state::mix_of(choices, name, now); });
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
        for (const auto& [key, speaker] : speakers) {
            const std::optional<std::uint64_t> age =
                speaker.last_voice ? std::optional(clock::whole_ms_since(*speaker.last_voice, now)) : std::nullopt;
            // A player heard on both streams is one speaker: its positional figures, and its voice
            // as recent as the newer of the two.
            if (!figures.empty() && figures.back().session == key.session) {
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
            const SpeakerMix mix = speaker_mix(key.stream, {speaker.position, speaker.range, speaker.cell}, listener,
                                               own_cell, choices_for(speaker.name, now));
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

}  // namespace orvin::voice
