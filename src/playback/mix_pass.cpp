#include "playback/mix_pass.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvin::voice {
namespace {

// What one mixing pass copied before it took the speaker table, and the room it reuses.
struct Pass {
    const Mixer& mixer;
    state::ListenerPosition listener;
    const std::string& own_cell;  // the stream's own copy, reused from block to block
    clock::Monotonic::time_point now;
    std::vector<float>& voice;
    SpatialRenderer renderer;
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

// `frames` samples made from the first `taken` buffered ones, linearly interpolated (with as
// many taken as made, the samples themselves), scaled to -1..1.
void read_voice(const SampleRing& buffer, std::size_t taken, std::span<float> voice) {
    const std::size_t frames = voice.size();
    if (taken == frames) {
        for (std::size_t i = 0; i < frames; ++i) voice[i] = static_cast<float>(buffer[i]) / 32768.0f;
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
        voice[i] = value / 32768.0f;
    }
}

// The speaker's colour: the party's radio, or what stands between the players.
void colour_voice(SpeakerState& speaker, const SpeakerMix& mix, std::span<float> voice) {
    if (mix.radio) {
        speaker.radio.process(voice);
    } else {
        speaker.occlusion.process(voice, mix.occlusion);
    }
}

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
    const auto [mix, heard_from] = pass.mixer.mix_speaker(key, speaker, pass.listener, pass.own_cell, pass.now);
    if (!mix.heard) {
        // Decoded all the same, and gone as it would have played.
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
    const std::span<float> voice(pass.voice.data(), frames);
    read_voice(speaker.buffer, taken, voice);
    colour_voice(speaker, mix, voice);
    pass.renderer.place(speaker.spatial, voice, mix.gains, voice_direction(key.stream, heard_from, pass.listener),
                        {out.left, out.right});
    speaker.buffer.drop_front(taken);
}

}  // namespace

void mix_block(Mixer& mixer, std::size_t frames, MixBuffers& buffers) {
    StereoBlock& out = buffers.block;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    mixer.copy_own_cell(buffers.own_cell);
    // A playback stream sized this when it opened; only other callers grow it here.
    if (buffers.voice.size() < frames) buffers.voice.resize(frames);
    buffers.bus.reserve(frames);
    const Pass pass{mixer, mixer.listener_position(), buffers.own_cell, clock::Monotonic::now(), buffers.voice,
                    mixer.renderer(buffers.bus, frames)};
    mixer.speakers().with([&](SpeakerTable& speakers) {
        for (auto& [key, speaker] : speakers) mix_speaker(key, speaker, pass, out);
    });
    pass.renderer.finish({out.left, out.right});
}

}  // namespace orvin::voice
