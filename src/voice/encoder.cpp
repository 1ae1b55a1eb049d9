/*
 * Turns captured blocks into Opus packets for the voice sender. run_encoder receives a block,
 * FrameEncoder brings it to the engine rate and queues it, and each full frame is encoded and
 * offered to the outgoing channel. Samples lost on the way are kept in a shared atomic count and
 * declared, in whole frames, with a later packet. After each block the coroutine publishes how far
 * the capture stream must get before more input is of use. Closing either channel ends the loop.
 */
#include "voice/encoder.hpp"

#include "common/lifetime.hpp"
#include "common/log.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <span>

namespace orvin::voice {
namespace asio = boost::asio;
namespace {

// A closed channel then arrives as an error code in the tuple and not as an exception.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t pending_reserve = 1920;

spdlog::logger& logger() { return log::get(log::Target::voice); }

// One count for the whole process, built on first use.
RunningCount& encoders() {
    static RunningCount count;
    return count;
}

// Encodes every full frame; false once the voice sender is gone.
bool send_ready_frames(FrameEncoder& encoder, mumble_client::EncodedFrameChannel& frames,
                       std::atomic<std::uint64_t>& lost_samples, const std::atomic<std::uint32_t>& expected_loss) {
    // encode_next() removes its frame from the queue even when it fails, so the loop comes to an
    // end and `continue` cannot meet the same frame twice.
    while (encoder.frame_ready()) {
        encoder.expect_loss(expected_loss.load());
        auto payload = encoder.encode_next();
        if (!payload) {
            logger().warn("[audio] opus encode: {}", payload.error().message());
            continue;
        }
        // Taken after the encoding succeeded, so a frame that fails to encode leaves the count for
        // the next packet to declare.
        const std::uint64_t lost_frames = take_lost_frames(lost_samples);
        if (frames.try_send(boost::system::error_code{}, mumble_client::EncodedFrame{lost_frames, std::move(*payload)})) {
            continue;
        }
        // try_send fails both on a full channel and on a closed one. A full one costs just this
        // frame; a closed one ends the encoder.
        if (!frames.is_open()) return false;
        // The frames it declared are lost again, and itself with them.
        lost_samples.fetch_add(lost_frames * frame_samples + frame_samples);
    }
    return true;
}

}  // namespace

std::size_t running_encoders() { return encoders().now(); }

// Takes the count in one atomic step and adds the remainder back instead of storing it, so samples
// that another thread counts in between are kept. A count worth two and a half frames returns 2
// and leaves half a frame to grow into a whole one.
std::uint64_t take_lost_frames(std::atomic<std::uint64_t>& lost_samples) {
    const std::uint64_t taken = lost_samples.exchange(0);
    const std::uint64_t frames = taken / frame_samples;
    if (const std::uint64_t rest = taken % frame_samples; rest != 0) lost_samples.fetch_add(rest);
    if (frames > 0) logger().debug("[audio] captura perdió {} frames — declarados en seq", frames);
    return frames;
}

FrameEncoder::FrameEncoder(OpusEncoderPtr encoder) : encoder_(std::move(encoder)), packet_(max_packet_bytes) {
    pending_.reserve(pending_reserve);
}

Result<FrameEncoder> FrameEncoder::create() {
    auto encoder = make_voice_encoder();
    if (!encoder) return encoder.error();
    return FrameEncoder(std::move(*encoder));
}

void FrameEncoder::push(const CaptureBlock& block) {
    if (block.sample_rate == engine_rate) {
        pending_.insert(pending_.end(), block.samples.begin(), block.samples.end());
        return;
    }
    resample(block);
}

// Collects samples until a full input block for the resampler is there; the rest waits in the
// queue for the next capture block. A changed rate builds a new resampler with an empty queue. For
// 44100 Hz input the ratio is 48000 / 44100, about 1.088.
void FrameEncoder::resample(const CaptureBlock& block) {
    if (!up_ || up_->rate != block.sample_rate) {
        auto built = SincResampler::create(double{engine_rate} / block.sample_rate, up_resampler_block, 1);
        if (!built) {
            logger().warn("[audio] no resampler {}->48k: UpResampler: {}", block.sample_rate, built.error().message());
            return;
        }
        up_.emplace(UpResampler{std::move(*built), block.sample_rate, {}});
    }
    auto& queue = up_->queue;
    for (const auto sample : block.samples) queue.push_back(static_cast<float>(sample) / 32768.0f);
    std::size_t taken = 0;
    while (queue.size() - taken >= up_resampler_block) {
        resampled_.clear();
        // A failed call leaves resampled_ empty and so contributes nothing.
        (void)up_->resampler.process(std::span<const float>(queue).subspan(taken, up_resampler_block), resampled_);
        taken += up_resampler_block;
        // Interpolating between loud samples can overshoot full scale, so the value is clamped
        // before it becomes an integer.
        for (const float y : resampled_) pending_.push_back(float_to_i16(std::clamp(y, -1.0f, 1.0f)));
    }
    // Erased once after the loop, so the remaining samples move just one time.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
}

// The result is in samples at the given rate, not at the engine's. It cannot wrap for a resampled
// rate, because resample() leaves fewer than up_resampler_block samples in the queue.
std::size_t FrameEncoder::input_wanted(std::uint32_t rate) const {
    if (frame_ready()) return 0;
    if (rate == engine_rate) return frame_samples - pending_.size();
    // Without a resampler for the rate, the next block builds one.
    if (!up_ || up_->rate != rate) return 0;
    return up_resampler_block - up_->queue.size();
}

// Needs a ready frame: the library reads frame_samples from pending_ without knowing its length.
// The frame is erased before the result is checked, so a failing one is dropped.
Result<std::vector<std::uint8_t>> FrameEncoder::encode_next() {
    const opus_int32 written = opus_encode(encoder_.get(), pending_.data(), static_cast<int>(frame_samples),
                                           packet_.data(), static_cast<opus_int32>(packet_.size()));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame_samples));
    if (written < 0) return Error(opus_error_text(written));
    return std::vector<std::uint8_t>(packet_.begin(), packet_.begin() + written);
}

void FrameEncoder::expect_loss(std::uint32_t percent) {
    // Zero leaves the last setting in place, and an unchanged value saves the library call made
    // before each frame.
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
                                  std::shared_ptr<const std::atomic<std::uint32_t>> expected_loss) {
    // Counts for running_encoders() as long as the coroutine's frame exists, so one destroyed
    // while it waits is taken off too.
    const RunningCount::Presence running(encoders());
    // Both ends learn that the encoder is gone, also when it is aborted with its connection.
    const CloseOnExit closes_capture(capture);
    const CloseOnExit closes_frames(frames);
    // Made after the two guards, so a failed start closes both channels as well.
    auto encoder = FrameEncoder::create();
    if (!encoder) {
        logger().error("[audio] opus encoder init: {}", encoder.error().message());
        co_return;
    }
    for (;;) {
        auto [ec, block] = co_await capture->async_receive(tuple_awaitable);
        if (ec) co_return;
        encoder->push(block);
        // Both values are read before the block is moved away for reuse.
        const std::uint64_t stream_end = block.stream_end;
        const std::uint32_t rate = block.sample_rate;
        recycle(std::move(block));
        if (!send_ready_frames(*encoder, *frames, *lost_samples, *expected_loss)) co_return;
        // Stored after sending, when the full frames have left the queue. At the engine rate, a
        // block ending at 48000 with 120 samples missing for the next frame gives 48120.
        demand->store(stream_end + encoder->input_wanted(rate));
    }
}

}  // namespace orvin::voice
