/*
 * Turns captured microphone blocks into Opus packets for the voice sender. A coroutine receives
 * each block, brings it to 48 kHz in a pending queue, and cuts whole frames from that queue, which
 * pass through the processing chain, if there is one, before they are encoded and offered without
 * waiting. Samples lost on either side of the encoder add up in one shared counter, and the next
 * packet declares them. After each block the coroutine publishes how far the stream must run
 * before another hand-off is useful, which closes the loop with the capture callback.
 */
#include "capture/encoder.hpp"

#include "common/lifetime.hpp"
#include "common/log.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <span>

namespace orvin::voice {
namespace asio = boost::asio;
namespace {

// Errors come back as a value instead of an exception, so a closed capture channel ends the loop
// with a plain return.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t pending_reserve = 1920;

log::Logger logger() { return log::get(log::Target::voice); }

RunningCount& encoders() {
    static RunningCount count;
    return count;
}

// Encodes the next full frame; false once the voice sender is gone.
bool send_next_frame(FrameEncoder& encoder, mumble_client::EncodedFrameChannel& frames,
                     std::atomic<std::uint64_t>& lost_samples, const std::atomic<std::uint32_t>& expected_loss) {
    encoder.expect_loss(expected_loss.load());
    for (auto& payload : encoder.encode_next()) {
        if (!payload) {
            logger().warn("opus encode: {}", payload.error().message());
            continue;
        }
        // Taken only once a packet exists: after a failed encode the count stays for the next
        // packet to declare.
        const std::uint64_t lost_frames = take_lost_frames(lost_samples);
        if (frames.try_send(boost::system::error_code{}, mumble_client::EncodedFrame{lost_frames, std::move(*payload)})) {
            continue;
        }
        // Still open means the channel was full. If the packet declared 2 lost frames, 3 frames'
        // worth of samples go back, and the next packet declares 3.
        if (!frames.is_open()) return false;
        // The frames it declared are lost again, and itself with them.
        lost_samples.fetch_add(lost_frames * frame_samples + frame_samples);
    }
    return true;
}

// No cells is a success with a null processor, which FrameEncoder takes as raw microphone; an
// error means that the chain was wanted but could not be built.
Result<std::unique_ptr<CaptureProcessor>> make_processor(std::optional<ProcessingCells> processing) {
    if (!processing) return std::unique_ptr<CaptureProcessor>();
    return CaptureProcessor::create(std::move(*processing));
}

}  // namespace

std::size_t running_encoders() { return encoders().now(); }

// The exchange takes the count in one step, so what the capture callback adds meanwhile is kept.
// Only whole frames are declared: of 1000 samples, 2 frames of 480 are returned and 40 go back to
// the counter.
std::uint64_t take_lost_frames(std::atomic<std::uint64_t>& lost_samples) {
    const std::uint64_t taken = lost_samples.exchange(0);
    const std::uint64_t frames = taken / frame_samples;
    if (const std::uint64_t rest = taken % frame_samples; rest != 0) lost_samples.fetch_add(rest);
    if (frames > 0) logger().debug("captura perdió {} frames — declarados en seq", frames);
    return frames;
}

FrameEncoder::FrameEncoder(OpusEncoderPtr encoder, std::unique_ptr<CaptureProcessor> processor)
    : encoder_(std::move(encoder)), processor_(std::move(processor)), packet_(max_packet_bytes) {
    pending_.reserve(pending_reserve);
}

Result<FrameEncoder> FrameEncoder::create(std::unique_ptr<CaptureProcessor> processor) {
    auto encoder = make_voice_encoder();
    if (!encoder) return encoder.error();
    return FrameEncoder(std::move(*encoder), std::move(processor));
}

void FrameEncoder::push(const CaptureBlock& block) {
    if (block.sample_rate == engine_rate) {
        pending_.insert(pending_.end(), block.samples.begin(), block.samples.end());
        return;
    }
    resample(block);
}

void FrameEncoder::resample(const CaptureBlock& block) {
    // A new rate replaces the resampler together with its queue, so leftover samples of the old
    // rate are never mixed with the new ones.
    if (!up_ || up_->rate != block.sample_rate) {
        auto built = SincResampler::create(double{engine_rate} / block.sample_rate, up_resampler_block, 1);
        if (!built) {
            logger().warn("no resampler {}->48k: UpResampler: {}", block.sample_rate, built.error().message());
            return;
        }
        up_.emplace(UpResampler{std::move(*built), block.sample_rate, {}});
    }
    auto& queue = up_->queue;
    for (const auto sample : block.samples) queue.push_back(static_cast<float>(sample) / 32768.0f);
    // The resampler takes whole blocks only. The remainder stays queued for the next call and is
    // always shorter than a block, which input_wanted relies on for its subtraction.
    std::size_t taken = 0;
    while (queue.size() - taken >= up_resampler_block) {
        resampled_.clear();
        // A failed call leaves resampled_ empty and so contributes nothing.
        (void)up_->resampler.process(std::span<const float>(queue).subspan(taken, up_resampler_block), resampled_);
        taken += up_resampler_block;
        // Sinc interpolation can overshoot full scale, hence the clamp.
        for (const float y : resampled_) pending_.push_back(float_to_i16(std::clamp(y, -1.0f, 1.0f)));
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
}

// Counted in samples at the device's rate, the unit of the stream's running count. At 48 kHz with
// 100 samples pending it is 380. Zero asks for the next block whatever its size.
std::size_t FrameEncoder::input_wanted(std::uint32_t rate) const {
    if (frame_ready()) return 0;
    if (rate == engine_rate) return frame_samples - pending_.size();
    // Without a resampler for the rate, the next block builds one.
    if (!up_ || up_->rate != rate) return 0;
    return up_resampler_block - up_->queue.size();
}

Result<std::vector<std::uint8_t>> FrameEncoder::encode(const std::int16_t* frame) {
    const opus_int32 written = opus_encode(encoder_.get(), frame, static_cast<int>(frame_samples), packet_.data(),
                                           static_cast<opus_int32>(packet_.size()));
    if (written < 0) return Error(opus_error_text(written));
    return std::vector<std::uint8_t>(packet_.begin(), packet_.begin() + written);
}

// Call only when frame_ready(): a whole frame is read from pending_ unchecked. The chain may
// return no frames, one or several, but exactly one input frame is consumed, even if encoding
// fails, so the caller's loop moves on.
EncodedPackets FrameEncoder::encode_next() {
    EncodedPackets packets;
    if (!processor_) {
        packets.push_back(encode(pending_.data()));
    } else {
        const auto processed = processor_->process(std::span<const std::int16_t, frame_samples>(pending_.data(), frame_samples));
        // Opus predicts from earlier audio, which a spurt after a pause does not continue. The
        // reset must come before the spurt's first frame is encoded; it keeps the encoder's
        // settings.
        if (processed.spurt_starts) opus_encoder_ctl(encoder_.get(), OPUS_RESET_STATE);
        for (const PcmFrame& frame : processed.frames) packets.push_back(encode(frame.data()));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame_samples));
    return packets;
}

// Called before every frame, so an unchanged figure skips the library call. Zero leaves the last
// setting in place.
void FrameEncoder::expect_loss(std::uint32_t percent) {
    if (percent == 0 || percent == expected_loss_) return;
    // Only a value the library refuses fails; the redundancy then stays made for the last one.
    if (opus_encoder_ctl(encoder_.get(), OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(percent))) == OPUS_OK) {
        expected_loss_ = percent;
    }
}

asio::awaitable<void> run_encoder(std::shared_ptr<CaptureChannel> capture,
                                  std::shared_ptr<mumble_client::EncodedFrameChannel> frames,
                                  std::shared_ptr<std::atomic<std::uint64_t>> lost_samples,
                                  std::shared_ptr<EncoderDemand> demand,
                                  std::shared_ptr<const std::atomic<std::uint32_t>> expected_loss,
                                  std::optional<ProcessingCells> processing) {
    // Locals go in reverse order: the encoder first, then both channels close, and only then does
    // the running count drop.
    const RunningCount::Presence running(encoders());
    // Both ends learn that the encoder is gone, also when it is aborted with its connection.
    const CloseOnExit closes_capture(capture);
    const CloseOnExit closes_frames(frames);
    auto processor = make_processor(std::move(processing));
    if (!processor) {
        // The raw microphone is better than none.
        logger().warn("the microphone goes out unprocessed: {}", processor.error().chain_text());
        processor = std::unique_ptr<CaptureProcessor>();
    }
    auto encoder = FrameEncoder::create(std::move(*processor));
    if (!encoder) {
        logger().error("opus encoder init: {}", encoder.error().message());
        co_return;
    }
    for (;;) {
        auto [ec, block] = co_await capture->async_receive(tuple_awaitable);
        if (ec) co_return;
        encoder->push(block);
        const std::uint64_t stream_end = block.stream_end;
        const std::uint32_t rate = block.sample_rate;
        // push has copied the samples, so the storage returns to the capture callback before the
        // slower encoding starts.
        recycle(std::move(block));
        while (encoder->frame_ready()) {
            if (!send_next_frame(*encoder, *frames, *lost_samples, *expected_loss)) co_return;
            // A frame through the chain takes a few tenths of a millisecond: the HTTP answers and
            // the receive loop on this thread go between two frames, not after a whole backlog.
            if (encoder->frame_ready()) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        // Stored once no whole frame is left. At 48 kHz, a stream end of 4900 with 100 samples
        // pending gives 4900 + 380 = 5280, where the eleventh frame is complete.
        demand->store(stream_end + encoder->input_wanted(rate));
    }
}

}  // namespace orvin::voice
