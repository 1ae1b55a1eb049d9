// The capture callback's arithmetic as tables, and the callback itself on a real capture
// channel: what it queues, what it measures, and what it counts as lost.
#include "capture/capture_block.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <array>

namespace orvin::voice {
namespace {

// Runs microphone blocks through the steps of the capture callback: interleaved samples are
// averaged to mono, gained, measured as a level and put on a bounded channel, or counted as lost
// at 48 kHz if the channel takes no more. The first tests call the arithmetic functions alone. The
// fixture then calls on_capture_block with shared cells and one gather, so held samples, the
// stream position and the release tail carry over from call to call, and the order of calls within
// a test matters. The tests drain the channel themselves and never run the io_context.
constexpr std::array<float, 4> stereo_f32{0.5f, -0.5f, 1.0f, 1.0f};
// One frame of four channels: the sum is -1, and -1 / 4 goes towards zero, not down to -1.
constexpr std::array<std::int16_t, 4> quad_i16{100, 200, 300, -601};
constexpr std::array<std::uint16_t, 3> mono_u16{0, 32768, 65535};
constexpr std::array<std::int16_t, 3> mono_i16{-32768, 0, 32767};
// The last value is in range and shows the scale: -1.0 becomes -32767, so only input beyond full
// scale reaches -32768.
constexpr std::array<float, 3> loud_f32{2.0f, -2.0f, -1.0f};
// The first frame sums to 98,301, far beyond 16 bits, before it is divided by 3; the second sums
// to -22, and -7.33 truncates to -7.
constexpr std::array<std::int16_t, 6> full_triples{32767, 32767, 32767, -7, -7, -8};

// One row of the table; expected holds one sample per frame, which is the block's length divided
// by channels.
struct MonoCase {
    const char* name;
    InterleavedBlock block;
    std::size_t channels;
    std::vector<std::int16_t> expected;
};

TEST(CaptureBlock, ConvertsAndAveragesEveryChannel) {
    const MonoCase cases[] = {
        {"stereo F32 halves cancel, full scale stays", std::span<const float>(stereo_f32), 2, {0, 32767}},
        {"four I16 channels, -1/4 truncates to 0", std::span<const std::int16_t>(quad_i16), 4, {0}},
        {"U16 around its midpoint", std::span<const std::uint16_t>(mono_u16), 1, {-32768, 0, 32767}},
        {"I16 unchanged", std::span<const std::int16_t>(mono_i16), 1, {-32768, 0, 32767}},
        {"F32 beyond full scale clamps", std::span<const float>(loud_f32), 1, {32767, -32768, -32767}},
        {"three channels summed in 32 bits", std::span<const std::int16_t>(full_triples), 3, {32767, -7}},
    };
    for (const auto& c : cases) EXPECT_EQ(to_mono(c.block, c.channels), c.expected) << c.name;
}

TEST(CaptureBlock, InputGainAppliesOnlyAwayFromOne) {
    struct Case {
        float gain;
        std::int16_t in;
        std::int16_t out;
    };
    // A gain of 1.0005 would turn 20000 into 20010, so the unchanged value shows that a gain this
    // close to 1 is skipped. Doubling 20000 clamps at full scale, and 50.5 truncates towards zero
    // on both sides: 50 and -50.
    const Case cases[] = {{1.0005f, 20000, 20000}, {2.0f, 20000, 32767}, {2.0f, -20000, -32768},
                          {0.5f, 101, 50},         {0.5f, -101, -50},    {0.0f, 1234, 0}};
    for (const auto& c : cases) {
        std::vector<std::int16_t> samples{c.in};
        apply_gain(samples, c.gain);
        EXPECT_EQ(samples[0], c.out) << "gain " << c.gain << " on " << c.in;
    }
}

TEST(CaptureBlock, LevelIsTheTruncatedRmsOnAThousandScale) {
    struct Case {
        std::int16_t constant;
        std::uint32_t level;
    };
    // Full scale is 32768: 16384 is exactly half and gives 500, while 32767 gives 999.97, which
    // truncates to 999.
    const Case cases[] = {{16384, 500}, {-32768, 1000}, {32767, 999}, {0, 0}};
    for (const auto& c : cases) {
        const std::vector<std::int16_t> samples(480, c.constant);
        EXPECT_EQ(level_of(samples), c.level) << c.constant;
    }
}

TEST(CaptureBlock, DroppedSamplesAreCountedAt48kHz) {
    EXPECT_EQ(samples_at_engine_rate(480, 48000), 480u);
    // 441 samples at 44.1 kHz last 10 ms, and 10 ms at 48 kHz are 480 samples. Losses at different
    // rates can therefore be added up in one counter.
    EXPECT_EQ(samples_at_engine_rate(441, 44100), 480u);
    EXPECT_EQ(samples_at_engine_rate(160, 16000), 480u);
    EXPECT_EQ(samples_at_engine_rate(3, 0), 144000u);  // a rate of 0 counts as 1 Hz
}

class CaptureCallback : public testing::Test {
protected:
    // Declared before cells, because the channel is built on it and has to be destroyed before it.
    boost::asio::io_context io;
    CaptureCells cells{std::make_shared<Guarded<state::AudioSettings>>(),
                       std::make_shared<std::atomic<std::uint32_t>>(0),
                       std::make_shared<CaptureChannel>(io, capture_channel_capacity),
                       std::make_shared<std::atomic<std::uint64_t>>(0)};
    // Goes into every call of a test, as the callback has to remember things between blocks; gtest
    // builds a new fixture for each test, so nothing leaks from one to the next.
    CaptureGather gather;

    // Changes two fields under the lock and leaves the others, so a hard_mute set earlier would
    // stay in force.
    void unmute(float gain = 1.0f) {
        cells.settings->with([&](state::AudioSettings& s) {
            s.mute_input = false;
            s.gain_input = gain;
        });
    }
    // Swaps in a channel with a single slot and fills that slot, so the next send must fail.
    // Whatever waited in the former channel is no longer seen by queued().
    void fill_channel() {
        cells.channel = std::make_shared<CaptureChannel>(io, 1);
        ASSERT_TRUE(cells.channel->try_send(boost::system::error_code{}, CaptureBlock{48000, {1}}));
    }
    // Takes everything out of the channel, so a second call returns only what arrived since. The
    // handler runs inside try_receive, which is why the loop needs no body and the io_context need
    // not run.
    std::vector<CaptureBlock> queued() {
        std::vector<CaptureBlock> out;
        while (cells.channel->try_receive([&](boost::system::error_code, CaptureBlock block) {
            out.push_back(std::move(block));
        })) {
        }
        return out;
    }
};

TEST_F(CaptureCallback, QueuesTheGainedMonoBlockWithItsRate) {
    unmute(2.0f);
    const std::array<std::int16_t, 4> stereo{1000, 3000, -20000, -20000};
    on_capture_block(cells, gather, std::span<const std::int16_t>(stereo), 2, 44100);
    const auto blocks = queued();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sample_rate, 44100u);
    // The frames average to 2000 and -20000; doubled they are 4000 and -40000, and the latter
    // clamps.
    EXPECT_EQ(blocks[0].samples, (std::vector<std::int16_t>{4000, -32768}));
    // The level is that of the gained samples, not of the raw input.
    EXPECT_EQ(cells.mic_level->load(), level_of(blocks[0].samples));
    EXPECT_EQ(cells.lost_samples->load(), 0u);
}

TEST_F(CaptureCallback, MutedStillMeasuresButNeitherQueuesNorCountsLoss) {
    const std::vector<std::int16_t> loud(480, 16384);
    for (const bool hard : {false, true}) {
        // Each pass mutes through one switch alone, so either has to be enough by itself.
        cells.settings->set({.mute_input = !hard, .hard_mute = hard});
        // With the channel full, an attempt to send would show up as a loss; a count of 0 proves
        // that none was made.
        fill_channel();
        cells.mic_level->store(0);
        on_capture_block(cells, gather, std::span<const std::int16_t>(loud), 1, 48000);
        EXPECT_EQ(cells.mic_level->load(), 500u) << hard;
        EXPECT_EQ(queued().size(), 1u) << hard;  // only the block that filled it
        EXPECT_EQ(cells.lost_samples->load(), 0u) << hard;
    }
}

TEST_F(CaptureCallback, MutedBlocksAreMeasuredAsTheyWouldBeSentWithoutTakingStorage) {
    std::vector<std::int16_t> stereo(2 * 4800);  // 100 ms, longer than the prepared storage
    // Seven steps from -9000 to 9000 over two channels: left and right differ, so a level taken
    // from one channel or without averaging would not match.
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<std::int16_t>((i % 7) * 3000 - 9000);
    // Uses up the prepared buffers, so the muted path has to get its level without one.
    while (cells.store->take()) {
    }
    for (const float gain : {1.0f, 2.5f, 0.3f}) {
        // Replaces all settings, which brings back the default mute_input, so the blocks stay
        // muted at every gain.
        cells.settings->set({.gain_input = gain});
        cells.mic_level->store(0);
        on_capture_block(cells, gather, std::span<const std::int16_t>(stereo), 2, 48000);
        auto sent = to_mono(std::span<const std::int16_t>(stereo), 2);
        apply_gain(sent, gain);
        EXPECT_EQ(cells.mic_level->load(), level_of(sent)) << gain;
    }
}

TEST_F(CaptureCallback, AFullOrClosedChannelCountsTheBlockAt48kHz) {
    unmute();
    fill_channel();
    on_capture_block(cells, gather, std::span<const std::int16_t>(std::vector<std::int16_t>(480)), 1, 48000);
    EXPECT_EQ(cells.lost_samples->load(), 480u);
    // 441 samples at 44.1 kHz add another 480 to the count, not 441.
    on_capture_block(cells, gather, std::span<const std::int16_t>(std::vector<std::int16_t>(441)), 1, 44100);
    EXPECT_EQ(cells.lost_samples->load(), 960u);
    cells.channel->close();
    // A closed channel counts like a full one: 160 samples at 16 kHz are 480 more, which makes
    // 1440.
    on_capture_block(cells, gather, std::span<const std::int16_t>(std::vector<std::int16_t>(160)), 1, 16000);
    EXPECT_EQ(cells.lost_samples->load(), 1440u);
}

// The scraps a sound server hands over (3 + 196 + 59 + 188 frames here) are held back until
// the encoder can make something of them, then go as one block.
TEST_F(CaptureCallback, ScrapsAreHeldUntilTheEncoderCanUseThem) {
    unmute(2.0f);
    // The first three scraps come to 258 frames, short of 441; the fourth makes 446 and releases
    // them all.
    cells.demand->store(441);
    std::vector<std::int16_t> stereo(2 * 446);
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<std::int16_t>((i % 11) * 1000 - 5000);
    std::size_t at = 0;
    for (const std::size_t frames : {3, 196, 59, 188}) {
        // Checked before each scrap, so it speaks for those already fed, at 3, 199 and 258 frames.
        EXPECT_TRUE(queued().empty()) << at;
        on_capture_block(cells, gather, std::span<const std::int16_t>(stereo).subspan(2 * at, 2 * frames), 2, 44100);
        at += frames;
    }
    const auto blocks = queued();
    ASSERT_EQ(blocks.size(), 1u);
    auto expected = to_mono(std::span<const std::int16_t>(stereo), 2);
    apply_gain(expected, 2.0f);
    // All 446 frames go out in one piece; the block is not cut down to the 441 asked for.
    EXPECT_EQ(blocks[0].samples, expected);
    EXPECT_EQ(blocks[0].stream_end, 446u);
    EXPECT_EQ(blocks[0].sample_rate, 44100u);
}

TEST_F(CaptureCallback, AStaleDemandHoldsBackNoMoreThanTheLimitAndMutingDropsTheHeld) {
    unmute();
    cells.demand->store(1'000'000);  // as a stream before this one may leave it
    const std::vector<std::int16_t> block(400, 7);
    // Five feeds of 400 follow. The first is held and then dropped, the second is muted, and the
    // last three make up the 1200 that go out.
    const auto feed = [&] { on_capture_block(cells, gather, std::span<const std::int16_t>(block), 1, 48000); };
    feed();
    cells.settings->set({.hard_mute = true});  // muted at once: the 400 held go
    feed();
    cells.settings->set({});
    unmute();
    feed();
    feed();
    EXPECT_TRUE(queued().empty());
    feed();  // 1200 held reach the limit
    const auto blocks = queued();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].samples.size(), 1200u);
    // The stream position counts all five blocks, also the 800 samples that were never sent, so
    // the receiver of the block can tell where it lies in the stream.
    EXPECT_EQ(blocks[0].stream_end, 2000u);
}

// Push-to-talk released on the last syllable: 250 ms more of the microphone go to the encoder.
// The game's privacy switch cuts at once, also within a tail.
TEST_F(CaptureCallback, ReleasingPushToTalkPassesTheTailAndHardMuteCutsAtOnce) {
    const std::vector<std::int16_t> block(480, 1000);
    // Each block is 10 ms long and the channel is emptied after it, so the sum of the results
    // counts tens of milliseconds passed on.
    const auto feed = [&] {
        on_capture_block(cells, gather, std::span<const std::int16_t>(block), 1, 48000);
        return queued().size();
    };
    unmute();
    EXPECT_EQ(feed(), 1u);
    cells.settings->with([](state::AudioSettings& s) { s.mute_input = true; });
    std::size_t passed = 0;
    // 40 blocks are 400 ms, well past the tail, so a tail that failed to end would raise the count
    // above 25.
    for (int i = 0; i < 40; ++i) passed += feed();
    EXPECT_EQ(passed, 25u);  // 250 ms of 10 ms blocks

    unmute();
    EXPECT_EQ(feed(), 1u);
    cells.settings->with([](state::AudioSettings& s) { s.mute_input = true; });
    // Only the first of 25 tail blocks; 24 are still due when the hard mute comes.
    EXPECT_EQ(feed(), 1u);
    cells.settings->with([](state::AudioSettings& s) { s.hard_mute = true; });
    EXPECT_EQ(feed(), 0u);
    cells.settings->with([](state::AudioSettings& s) { s.hard_mute = false; });
    EXPECT_EQ(feed(), 0u) << "the tail ended with the cut";
    EXPECT_EQ(cells.lost_samples->load(), 0u);
}

TEST_F(CaptureCallback, ThePartyKeyOpensTheMicrophoneAsPushToTalkDoesButNeverPastHardMute) {
    const std::vector<std::int16_t> block(480, 1000);
    const auto feed = [&] {
        on_capture_block(cells, gather, std::span<const std::int16_t>(block), 1, 48000);
        return queued().size();
    };
    cells.settings->with([](state::AudioSettings& s) { s.party_talk = true; });  // push-to-talk stays muted
    EXPECT_EQ(feed(), 1u);
    cells.settings->with([](state::AudioSettings& s) { s.party_talk = false; });
    std::size_t passed = 0;
    for (int i = 0; i < 40; ++i) passed += feed();
    EXPECT_EQ(passed, 25u) << "the party's last syllable goes out too";
    // Both at once: the party key opens a muted microphone but yields to the hard mute.
    cells.settings->with([](state::AudioSettings& s) { s.party_talk = s.hard_mute = true; });
    EXPECT_EQ(feed(), 0u);
}

TEST_F(CaptureCallback, ALongBlockGoesInSlicesThatNeverOutgrowTheStorage) {
    unmute();
    std::vector<std::int16_t> long_block(4800);  // 100 ms, as a stream opened while muted reads them
    // Every sample has its own value, so a slice lost, repeated or out of order would show in the
    // joined result.
    for (std::size_t i = 0; i < long_block.size(); ++i) long_block[i] = static_cast<std::int16_t>(i);
    on_capture_block(cells, gather, std::span<const std::int16_t>(long_block), 1, 48000);
    const auto blocks = queued();
    ASSERT_EQ(blocks.size(), 5u);  // 4 × 1024 + 704
    std::vector<std::int16_t> joined;
    for (const auto& block : blocks) {
        // A buffer above the prepared size would mean that it had to grow inside the callback.
        EXPECT_LE(block.samples.capacity(), SampleStore::prepared_samples);
        joined.insert(joined.end(), block.samples.begin(), block.samples.end());
    }
    EXPECT_EQ(joined, long_block);
    EXPECT_EQ(blocks.back().stream_end, 4800u);
}

TEST_F(CaptureCallback, AnEmptyBlockLeavesTheLevel) {
    unmute();
    // A level taken from no samples would have no meaning, so the last one, here 321, has to stay.
    cells.mic_level->store(321);
    on_capture_block(cells, gather, std::span<const float>(), 2, 48000);
    EXPECT_EQ(cells.mic_level->load(), 321u);
}

}  // namespace
}  // namespace orvin::voice
