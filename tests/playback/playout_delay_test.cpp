// The playout delay in the mixer, on simulated timelines: a talker's 10 ms packets arriving on
// time or late, played by a device that takes a block every few milliseconds. A clean path
// settles at a packet and a device period, jitter raises the delay without a run of
// underruns, a backlog or a quiet passage is trimmed without a click, and a gate cycle leaves
// neither delay behind nor the old fixed cushion.
#include "playback/mixer.hpp"
#include "dsp/samples.hpp"
#include "playback/voice_receive.hpp"
#include "playback/device_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>

namespace orvin::voice {
namespace {

constexpr std::size_t speaker_id = 1;
constexpr std::uint64_t packet_us = 10000;

// What a stretch of the timeline showed: the fewest and most samples buffered as the device
// asked for a block, the underruns, and the largest step between two output samples.
struct Span {
    std::size_t lowest = std::numeric_limits<std::size_t>::max();
    std::size_t highest = 0;
    std::uint32_t underruns = 0;
    float largest_step = 0.0f;
};

class Timeline : public testing::Test {
protected:
    // Lateness of a packet, in microseconds, by its number.
    using Lateness = std::function<std::uint64_t(std::uint64_t packet)>;
    // Whether a packet never arrives, by its number.
    using Loss = std::function<bool(std::uint64_t packet)>;

    // Plays `ms` milliseconds: a device block of `period_us` at a time (offset from the packets
    // by half a millisecond), and the talker's packets, each `late` after it is due and never
    // before the one sent before it (the receive path puts them back in order). A packet that is
    // `lost` leaves a gap that the next one's arrival fills with stand-in audio first, as the
    // receive path does.
    Span play(std::uint64_t ms, std::uint64_t period_us, const Lateness& late = {}, const Loss& lost = {}) {
        Span span;
        const std::uint32_t underruns_before = underruns();
        const std::uint64_t end = now_ + ms * 1000;
        for (;;) {
            if (!arrival_) arrival_ = std::max(last_arrival_, due_ + (late ? late(packet_) : 0));
            const std::uint64_t next = std::min(*arrival_, next_block_);
            if (next >= end) break;
            if (*arrival_ <= next_block_) {
                if (lost && lost(packet_)) {
                    ++missing_;
                } else {
                    if (missing_ > 0) {
                        const PushedAudio stand_in{.stands_in = true, .concealed_frames = static_cast<std::uint32_t>(missing_)};
                        push_speaker_audio(*mixer, speaker_id, tone(480 * missing_, amplitude), {}, stand_in);
                    }
                    missing_ = 0;
                    push_speaker_audio(*mixer, speaker_id, tone(480, amplitude), {});
                }
                last_arrival_ = *arrival_;
                arrival_.reset();
                due_ += packet_us;
                ++packet_;
                continue;
            }
            const std::size_t fill = buffered();
            span.lowest = std::min(span.lowest, fill);
            span.highest = std::max(span.highest, fill);
            device(period_us * 48 / 1000, span);
            next_block_ += period_us;
        }
        now_ = end;
        span.underruns = underruns() - underruns_before;
        return span;
    }

    // A 440 Hz tone that carries on from packet to packet.
    std::vector<std::int16_t> tone(std::size_t count, double level) {
        std::vector<std::int16_t> samples(count);
        for (auto& sample : samples) {
            sample = static_cast<std::int16_t>(level * 32767.0 *
                                               std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(sent_++) / 48000.0));
        }
        return samples;
    }

    void device(std::size_t frames, Span& span) {
        std::vector<float> out(frames * 2);
        on_playback_buffer(settings, playback, std::span<float>(out), 2);
        for (std::size_t i = 0; i < frames; ++i) {
            if (previous_) span.largest_step = std::max(span.largest_step, std::fabs(out[2 * i] - *previous_));
            previous_ = out[2 * i];
        }
    }

    std::size_t buffered() const {
        return mixer->speakers().with([](const SpeakerTable& speakers) {
            const auto found = speakers.find(speaker_id);
            return found == speakers.end() ? std::size_t{0} : found->second.buffer.size();
        });
    }
    std::uint32_t underruns() const { return mixer->total_underruns(); }
    void gate(bool open) { settings.with([&](state::AudioSettings& s) { s.output_gate_open = open; }); }

    std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(),
                                                           std::make_shared<Guarded<std::string>>(state::unknown_cell));
    Guarded<state::AudioSettings> settings{state::AudioSettings{.mute_input = true, .output_gate_open = true}};
    PlaybackState playback = *PlaybackState::create(mixer, 48000);
    double amplitude = 0.5;

private:
    std::uint64_t now_ = 0;
    std::uint64_t due_ = 0;
    std::uint64_t packet_ = 0;
    std::uint64_t last_arrival_ = 0;
    std::optional<std::uint64_t> arrival_;
    std::uint64_t next_block_ = 500;
    std::size_t sent_ = 0;
    std::size_t missing_ = 0;
    std::optional<float> previous_;
};

// One packet, one device period and the goal, with room for the trim's hysteresis.
constexpr std::size_t clean_target(std::size_t period) {
    return frame_samples + period + static_cast<std::size_t>(headroom_goal + trim_hysteresis);
}

TEST_F(Timeline, ACleanPathSettlesAtAPacketAndADevicePeriod) {
    for (const std::uint64_t period_us : {5000u, 10000u}) {
        mixer->speakers().set({});
        const std::size_t period = period_us * 48 / 1000;
        const Span start = play(3000, period_us);
        EXPECT_EQ(start.underruns, 0u) << period;
        const Span settled = play(2000, period_us);
        EXPECT_LE(settled.highest, clean_target(period)) << period;
        EXPECT_GE(settled.lowest, period) << period;
        EXPECT_EQ(settled.underruns, 0u) << period;
        EXPECT_LT(settled.largest_step, 0.035f) << "a 440 Hz tone at half scale moves at most 0.029 a sample";
    }
}

// Packets that suddenly come up to 30 ms late: the delay rises to take them, at the cost of a
// few underruns at most while it does, and none once it has.
TEST_F(Timeline, AJitterBurstRaisesTheDelayWithoutARunOfUnderruns) {
    play(3000, 5000);
    std::mt19937 random(34);
    std::uniform_int_distribution<std::uint64_t> lateness(0, 30000);
    const auto jittery = [&](std::uint64_t) { return lateness(random); };
    const Span rising = play(1000, 5000, jittery);
    EXPECT_LE(rising.underruns, 4u);
    const Span risen = play(2000, 5000, jittery);
    EXPECT_EQ(risen.underruns, 0u);
    EXPECT_GE(risen.highest, frame_samples + 30 * 48u) << "the delay took in the jitter";
    // Once the jitter is gone the delay comes down again, within a few seconds: the late packets
    // leave the record, then the excess is trimmed.
    play(6000, 5000);
    EXPECT_LE(play(1000, 5000).highest, clean_target(240));
}

// A backlog (a burst after a stall) is played slightly faster until it is gone, without a click.
TEST_F(Timeline, ABacklogIsTrimmedWithoutAClick) {
    push_speaker_audio(*mixer, speaker_id, tone(9600, amplitude), {});  // 200 ms
    const Span trimming = play(16000, 10000);
    EXPECT_LT(trimming.largest_step, 0.035f);
    EXPECT_EQ(trimming.underruns, 0u);
    EXPECT_LE(play(1000, 10000).highest, clean_target(480));
}

// Half a second of near silence ahead of the talk goes at once, in whole quiet blocks.
TEST_F(Timeline, QuietPassagesAreSkipped) {
    amplitude = 0.005;
    push_speaker_audio(*mixer, speaker_id, tone(24000, amplitude), {});
    play(1200, 10000);
    EXPECT_LE(play(500, 10000).highest, clean_target(480));
}

// Packets in bunches of four (40 ms every 40 ms): the buffer swings by 30 ms, and only the
// goal is kept below that swing.
TEST_F(Timeline, BunchedArrivalsKeepOnlyTheGoalBelowTheSwing) {
    const auto bunched = [](std::uint64_t packet) { return (3 - packet % 4) * packet_us; };
    play(3000, 10000, bunched);
    const Span settled = play(2000, 10000, bunched);
    EXPECT_EQ(settled.underruns, 0u);
    EXPECT_GE(settled.lowest, frame_samples);
    EXPECT_LE(settled.lowest, frame_samples + static_cast<std::size_t>(headroom_goal + trim_hysteresis + 480 / 16));
}

// Three packets lost in a row twice a second: after the first runs the delay keeps three packets
// in hand, so that the packet after a run arrives before the run is due, and the packet more it
// keeps for a while after any loss.
TEST_F(Timeline, RunsOfLostPacketsAreKeptInHand) {
    play(3000, 5000);
    const auto in_runs = [](std::uint64_t packet) { return packet % 50 < 3; };
    const Span first = play(2000, 5000, {}, in_runs);
    EXPECT_LE(first.underruns, 2u);
    const Span later = play(3000, 5000, {}, in_runs);
    EXPECT_EQ(later.underruns, 0u);
    EXPECT_LE(later.highest, clean_target(240) + 4 * frame_samples + 480 / 16);
}

// Shutting the output for two seconds while the talk goes on: when it opens again the speaker
// starts at its own start amount (not 60 ms, the cushion it once always primed to) and is back
// at the clean path's delay within a few seconds.
TEST_F(Timeline, AGateCycleLeavesNoDelayBehind) {
    play(3000, 5000);
    gate(false);
    play(2000, 5000);
    gate(true);
    const Span reopened = play(100, 5000);
    EXPECT_LE(reopened.highest, 2 * clean_target(240));
    EXPECT_LT(reopened.highest, 2880u);
    EXPECT_EQ(reopened.underruns, 0u);
    play(3000, 5000);
    EXPECT_LE(play(1000, 5000).highest, clean_target(240));
}

}  // namespace
}  // namespace orvin::voice
