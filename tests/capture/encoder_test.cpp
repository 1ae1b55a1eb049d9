// The encoder task on real channels with real Opus: a tone goes in at the device rate and
// comes back out of a decoder as the same tone; lost samples become gaps in whole frames.
#include "capture/encoder.hpp"
#include "transport/loss_estimate.hpp"
#include "dsp/samples.hpp"
#include "support/tone_analysis.hpp"
#include "support/voice_like.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace orvin::voice {
namespace {

using mumble_client::EncodedFrame;
using mumble_client::EncodedFrameChannel;

std::vector<std::int16_t> tone(std::uint32_t rate, std::size_t count, double amplitude = 0.5) {
    const std::vector<float> unit = test::sine(rate, 1000.0, count);
    std::vector<std::int16_t> samples;
    for (const float s : unit) samples.push_back(float_to_i16(amplitude * s));
    return samples;
}

TEST(LostFrames, WholeFramesAreDeclaredAndTheRestPutBack) {
    struct Case {
        std::uint64_t lost;
        std::uint64_t frames;
        std::uint64_t left;
    };
    const Case cases[] = {{1000, 2, 40}, {480, 1, 0}, {479, 0, 479}, {0, 0, 0}, {4800, 10, 0}};
    for (const auto& c : cases) {
        std::atomic<std::uint64_t> lost{c.lost};
        EXPECT_EQ(take_lost_frames(lost), c.frames) << c.lost;
        EXPECT_EQ(lost.load(), c.left) << c.lost;
    }
}

std::size_t frames_after(FrameEncoder& encoder, const std::vector<CaptureBlock>& blocks) {
    std::size_t frames = 0;
    for (const auto& block : blocks) {
        encoder.push(block);
        for (; encoder.frame_ready(); ++frames) {
            const auto packets = encoder.encode_next();
            EXPECT_TRUE(packets.size() == 1 && packets[0]);
        }
    }
    return frames;
}

TEST(FrameEncoderRates, A48kHzBlockLeavesTheResamplerAndItsQueuedInput) {
    const auto at_44k = tone(44100, 3048);
    const CaptureBlock first{44100, {at_44k.begin(), at_44k.begin() + 882}};
    const CaptureBlock rest{44100, {at_44k.begin() + 882, at_44k.end()}};
    const CaptureBlock between{48000, tone(48000, 480)};

    auto straight = FrameEncoder::create();
    auto interrupted = FrameEncoder::create();
    ASSERT_TRUE(straight && interrupted);
    const std::size_t plain = frames_after(*straight, {first, rest});
    EXPECT_GT(plain, 0u);
    EXPECT_EQ(frames_after(*interrupted, {first, between, rest}), plain + 1);
}

TEST(FrameEncoderRates, ABlockWithoutAUsableRateIsDropped) {
    auto encoder = FrameEncoder::create();
    ASSERT_TRUE(encoder);
    encoder->push(CaptureBlock{0, tone(48000, 4096)});
    EXPECT_FALSE(encoder->frame_ready());
}

class EncoderTask : public testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<CaptureChannel> capture = std::make_shared<CaptureChannel>(io, capture_channel_capacity);
    std::shared_ptr<EncodedFrameChannel> frames =
        std::make_shared<EncodedFrameChannel>(io, mumble_client::encoded_frame_capacity);
    std::shared_ptr<std::atomic<std::uint64_t>> lost = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::shared_ptr<EncoderDemand> demand = std::make_shared<EncoderDemand>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> expected_loss = std::make_shared<std::atomic<std::uint32_t>>(0);

    void start() {
        boost::asio::co_spawn(io, run_encoder(capture, frames, lost, demand, expected_loss), boost::asio::detached);
    }

    // Hands one block to the task and lets it do all it can with it.
    void feed(CaptureBlock block) {
        ASSERT_TRUE(capture->try_send(boost::system::error_code{}, std::move(block)));
        io.poll();
    }
    std::vector<EncodedFrame> sent() {
        std::vector<EncodedFrame> out;
        while (frames->try_receive([&](boost::system::error_code, EncodedFrame frame) { out.push_back(std::move(frame)); })) {
        }
        return out;
    }

    // Feeds a 1 kHz tone in blocks of 10 ms at `rate` and decodes what comes out.
    std::vector<float> round_trip(std::uint32_t rate, std::size_t blocks) {
        start();
        const std::size_t block = rate / 100;
        const auto samples = tone(rate, block * blocks);
        std::vector<EncodedFrame> encoded;
        for (std::size_t at = 0; at < samples.size(); at += block) {
            feed(CaptureBlock{rate, {samples.begin() + static_cast<std::ptrdiff_t>(at),
                                     samples.begin() + static_cast<std::ptrdiff_t>(at + block)}});
            for (auto& frame : sent()) encoded.push_back(std::move(frame));
        }
        auto decoder = make_voice_decoder();
        EXPECT_TRUE(decoder);
        std::vector<float> decoded;
        std::vector<std::int16_t> pcm(frame_samples);
        for (const auto& frame : encoded) {
            EXPECT_EQ(frame.lost_frames, 0u);
            const int n = opus_decode(decoder->get(), frame.payload.data(), static_cast<opus_int32>(frame.payload.size()),
                                      pcm.data(), static_cast<int>(frame_samples), 0);
            EXPECT_EQ(n, static_cast<int>(frame_samples));
            for (int i = 0; i < n; ++i) decoded.push_back(pcm[static_cast<std::size_t>(i)] / 32768.0f);
        }
        return decoded;
    }
};

void expect_1khz_tone(const std::vector<float>& decoded, std::size_t min_samples) {
    ASSERT_GE(decoded.size(), min_samples);
    // The codec and the resampler settle within the first 100 ms.
    const std::span<const float> settled = std::span(decoded).subspan(4800);
    EXPECT_NEAR(test::amplitude_at(settled, 48000, 1000.0), 0.5, 0.1);
    EXPECT_LT(test::amplitude_at(settled, 48000, 1500.0), 0.02);
    EXPECT_LT(test::amplitude_at(settled, 48000, 2000.0), 0.02);
}

TEST_F(EncoderTask, ToneAt48kHzRoundTrips) {
    const auto decoded = round_trip(48000, 50);
    EXPECT_EQ(decoded.size(), 50 * frame_samples);
    expect_1khz_tone(decoded, 50 * frame_samples);
}

TEST_F(EncoderTask, ToneAt44kHzRoundTripsThroughTheResampler) {
    // 1 s in; the resampler's block and delay hold back a little of it.
    expect_1khz_tone(round_trip(44100, 100), 40 * frame_samples);
}

// Speech as 10 ms frames from an encoder made for `loss` percent (0: not measured yet).
std::vector<std::vector<std::uint8_t>> encoded_speech(std::uint32_t loss) {
    auto encoder = FrameEncoder::create();
    EXPECT_TRUE(encoder);
    encoder->expect_loss(loss);
    encoder->push(CaptureBlock{48000, test::voice_like(100 * frame_samples)});
    std::vector<std::vector<std::uint8_t>> out;
    while (encoder->frame_ready()) out.push_back(*encoder->encode_next().front());  // one packet a frame without a processor
    return out;
}

std::ptrdiff_t with_redundancy(const std::vector<std::vector<std::uint8_t>>& packets) {
    return std::count_if(packets.begin(), packets.end(), [](const auto& p) { return redundant_frames(p) == 1; });
}

// Speech goes out with a low-bitrate copy of each frame in the frame after it, made for the
// least loss the bridge expects until it has measured some, and then for what it measured.
TEST(FrameEncoderRedundancy, SpeechCarriesACopyOfTheFrameBeforeMadeForTheExpectedLoss) {
    const auto unmeasured = encoded_speech(0);
    const auto measured = encoded_speech(20);
    ASSERT_EQ(unmeasured.size(), 100u);
    EXPECT_GE(with_redundancy(unmeasured), 70);
    EXPECT_GE(with_redundancy(measured), 70);
    EXPECT_TRUE(encoded_speech(transport::least_expected_loss) == unmeasured);
    EXPECT_FALSE(measured == unmeasured);
}

// The task makes each frame for the loss its connection measured last.
TEST_F(EncoderTask, FramesAreMadeForTheLossTheConnectionMeasured) {
    expected_loss->store(20);
    start();
    const auto speech = test::voice_like(100 * frame_samples);
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t at = 0; at < speech.size(); at += frame_samples) {
        feed(CaptureBlock{48000, {speech.begin() + static_cast<std::ptrdiff_t>(at),
                                  speech.begin() + static_cast<std::ptrdiff_t>(at + frame_samples)}});
        for (auto& frame : sent()) out.push_back(std::move(frame.payload));
    }
    const auto expected = encoded_speech(20);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(out[i] == expected[i]) << "frame " << i;
}

TEST_F(EncoderTask, TellsTheCaptureStreamHowFarToGoBeforeItsNextFrame) {
    start();
    feed(CaptureBlock{48000, std::vector<std::int16_t>(300), nullptr, 300});
    EXPECT_EQ(demand->load(), 480u);  // 180 more make a frame
    feed(CaptureBlock{48000, std::vector<std::int16_t>(200), nullptr, 500});
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(demand->load(), 500u + 460u);  // 20 were left over
    feed(CaptureBlock{44100, std::vector<std::int16_t>(441), nullptr, 941});
    EXPECT_EQ(demand->load(), 941u + 1024u - 441u);  // up to the resampler's next whole block
}

TEST_F(EncoderTask, LostSamplesRideOnTheNextFrame) {
    lost->store(1000);
    start();
    feed(CaptureBlock{48000, tone(48000, 960)});
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].lost_frames, 2u);
    EXPECT_EQ(out[1].lost_frames, 0u);
    EXPECT_FALSE(out[0].payload.empty());
    EXPECT_EQ(lost->load(), 40u);
}

TEST_F(EncoderTask, AFullFrameChannelCountsTheFrameAndWhatItCarried) {
    frames = std::make_shared<EncodedFrameChannel>(io, 1);
    lost->store(480);
    start();
    feed(CaptureBlock{48000, tone(48000, 1440)});
    // The first frame carried one lost frame and was queued; the next two found no room.
    EXPECT_EQ(lost->load(), 960u);
    ASSERT_EQ(sent().size(), 1u);
    feed(CaptureBlock{48000, tone(48000, 480)});
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].lost_frames, 2u);
    EXPECT_EQ(lost->load(), 0u);
}

TEST_F(EncoderTask, EndsAndClosesTheCaptureChannelWhenTheSenderIsGone) {
    start();
    io.poll();
    frames->close();
    feed(CaptureBlock{48000, tone(48000, 480)});
    io.run();  // returns only once the task has ended
    EXPECT_FALSE(capture->is_open());
}

TEST_F(EncoderTask, EndsAndClosesTheFrameChannelWhenCaptureIsClosed) {
    start();
    io.poll();
    capture->close();
    io.run();
    EXPECT_FALSE(frames->is_open());
}

}  // namespace
}  // namespace orvin::voice
