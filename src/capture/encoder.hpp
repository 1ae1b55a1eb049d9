#pragma once
// The encoder task: capture blocks at any device rate in, 10 ms Opus frames at 48 kHz out,
// each carrying the number of frames dropped on the way before it.
#include "common/error.hpp"
#include "mumble_client/session_types.hpp"
#include "capture/capture_block.hpp"
#include "capture/capture_processor.hpp"
#include "dsp/opus_handles.hpp"
#include "dsp/samples.hpp"
#include "dsp/sinc_resampler.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t up_resampler_block = 1024;
static_assert(capture_hold_limit >= up_resampler_block && capture_hold_limit >= frame_samples,
              "a capture stream may hold back what the encoder needs for a frame");
inline constexpr std::size_t max_packet_bytes = 4000;

// Takes the dropped samples and declares them as whole frames; the part of a frame that is
// left goes back into the counter for a later frame.
std::uint64_t take_lost_frames(std::atomic<std::uint64_t>& lost_samples);

// The packets one frame of the microphone gave, in order; a frame whose encoding failed is its
// error.
using EncodedPackets = std::vector<Result<std::vector<std::uint8_t>>>;

// Brings capture blocks to 48 kHz and cuts them into encoded frames of 480 samples, each through
// the capture processor when there is one.
class FrameEncoder {
public:
    static Result<FrameEncoder> create(std::unique_ptr<CaptureProcessor> processor = nullptr);

    // A 48 kHz block goes straight into the frame buffer. Another rate goes through an
    // UpResampler built for that rate, which replaces one built for another rate (its queued
    // input is lost then); a 48 kHz block leaves whichever exists in place.
    void push(const CaptureBlock& block);

    bool frame_ready() const { return pending_.size() >= frame_samples; }
    // How many more samples at `rate` it needs before it can make a frame: with a resampler, up
    // to its next whole block.
    std::size_t input_wanted(std::uint32_t rate) const;

    // Encodes the oldest 480 samples and removes them, even when encoding fails. Through the
    // processor a frame may give no packet (voice activation holds it back) or several (those it
    // held back before a talk spurt); the encoder starts each spurt afresh.
    EncodedPackets encode_next();
    // The packet loss, in percent, the redundancy in each packet is made for; 0 changes nothing.
    void expect_loss(std::uint32_t percent);

private:
    struct UpResampler {
        SincResampler resampler;
        std::uint32_t rate;
        std::vector<float> queue;  // input not yet resampled, scaled to -1..1
    };

    FrameEncoder(OpusEncoderPtr encoder, std::unique_ptr<CaptureProcessor> processor);
    void resample(const CaptureBlock& block);
    Result<std::vector<std::uint8_t>> encode(const std::int16_t* frame);

    OpusEncoderPtr encoder_;
    std::unique_ptr<CaptureProcessor> processor_;
    std::vector<std::int16_t> pending_;  // 48 kHz samples not yet encoded
    std::optional<UpResampler> up_;
    std::vector<float> resampled_;
    std::vector<std::uint8_t> packet_;
    std::uint32_t expected_loss_ = 0;
};

// Runs until either channel is closed or it is aborted, and then closes both: the capture
// stream then counts its blocks as lost, and the voice sender sees the encoder gone. After each
// block it tells the capture stream, through `demand`, how far to go before the next one. Each
// frame is made for the loss the connection last measured (`expected_loss`, in percent). With
// `processing`, every frame goes through the capture processor; the tasks beside it on the runtime
// get their turn between two frames.
boost::asio::awaitable<void> run_encoder(std::shared_ptr<CaptureChannel> capture,
                                         std::shared_ptr<mumble_client::EncodedFrameChannel> frames,
                                         std::shared_ptr<std::atomic<std::uint64_t>> lost_samples,
                                         std::shared_ptr<EncoderDemand> demand,
                                         std::shared_ptr<const std::atomic<std::uint32_t>> expected_loss,
                                         std::optional<ProcessingCells> processing = std::nullopt);

// Encoder tasks running in the process: one per connection with an open microphone.
std::size_t running_encoders();

}  // namespace orvin::voice
