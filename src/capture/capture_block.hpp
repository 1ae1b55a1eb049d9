#pragma once
// The capture stream's work on each microphone block: mono 16-bit conversion, input gain,
// level metering, mute, and a hand-off to the encoder that never waits, once the encoder can
// use what the stream gathered.
#include "state/audio_settings.hpp"
#include "common/fixed_queue.hpp"
#include "common/guarded.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel_traits.hpp>
#include <boost/asio/experimental/basic_concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace orvin::voice {

inline constexpr std::size_t capture_channel_capacity = 64;

// Sample storage that goes from the capture callback to the encoder and back, so that the
// callback allocates nothing. Both sides hold the lock only to move a vector. It holds storage
// for every block the capture channel can queue, one the encoder works on and one being filled.
class SampleStore {
public:
    static constexpr std::size_t blocks = capture_channel_capacity + 2;
    static constexpr std::size_t prepared_samples = 2048;  // over 40 ms at 48 kHz

    SampleStore();
    // Storage of an earlier block; none while every block is in use (the encoder is that far
    // behind, so the block would be dropped anyway).
    std::optional<std::vector<std::int16_t>> take();
    void give_back(std::vector<std::int16_t> samples);

private:
    Guarded<std::vector<std::vector<std::int16_t>>> free_;
};

// Mono 16-bit samples at the device's rate, with the store their storage goes back to.
struct CaptureBlock {
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;
    std::shared_ptr<SampleStore> store = nullptr;  // none: made elsewhere, freed as usual
    // The stream's running count of samples at the block's end: the encoder says in it how far
    // the stream must go before it is worth feeding again.
    std::uint64_t stream_end = 0;
};

// Hands the block's storage back to its store, if it came from one.
void recycle(CaptureBlock&& block);

// The capture channel keeps what the encoder has not taken yet in fixed storage: the capture
// callback sends into it and must not allocate.
template <class... Signatures>
struct CaptureChannelTraits : boost::asio::experimental::channel_traits<Signatures...> {
    template <class... NewSignatures>
    struct rebind {
        using other = CaptureChannelTraits<NewSignatures...>;
    };
    template <class Element>
    struct container {
        using type = FixedQueue<Element, capture_channel_capacity>;
    };
};
// Made with at most `capture_channel_capacity` places.
using CaptureChannel =
    boost::asio::experimental::basic_concurrent_channel<boost::asio::any_io_executor, CaptureChannelTraits<>,
                                                        void(boost::system::error_code, CaptureBlock)>;

// Where a capture stream's running count must reach before the encoder can make its next frame.
// A sound server may hand input over in scraps of a few samples, and every hand-off wakes the
// encoder, so the stream holds back what falls short.
using EncoderDemand = std::atomic<std::uint64_t>;
// The most a stream holds back: what the encoder needs at most for a frame (a whole block of its
// resampler). It bounds the hold when the demand is stale, as right after a device change.
inline constexpr std::size_t capture_hold_limit = 1024;
static_assert(2 * capture_hold_limit <= SampleStore::prepared_samples,
              "what a stream holds and one more slice fit the storage without growing it");

using state::release_tail;

// One capture stream's running count, the samples it holds back and the release tail it is in;
// only the stream's callback thread touches it. The held storage goes back to its store with it.
class CaptureGather {
public:
    CaptureGather() = default;
    CaptureGather(const CaptureGather&) = delete;
    CaptureGather& operator=(const CaptureGather&) = delete;
    ~CaptureGather() { drop_held(); }

    // Whether a block of `frames` goes to the encoder: while the microphone passes audio, and
    // through the release tail after mute_input or the party talk key closed it; never while
    // hard_mute is set.
    bool passes(const state::AudioSettings& settings, std::size_t frames, std::uint32_t sample_rate);

    void count(std::size_t samples) { counted_ += samples; }
    std::uint64_t counted() const { return counted_; }
    // The block being gathered, with storage from `store` if none is held; none when the store
    // has nothing left.
    CaptureBlock* held(const std::shared_ptr<SampleStore>& store, std::uint32_t sample_rate);
    // What was gathered, stamped with the running count; nothing is held after it.
    CaptureBlock take_held();
    void drop_held();

private:
    std::optional<CaptureBlock> held_;
    std::uint64_t counted_ = 0;
    std::uint64_t tail_left_ = 0;  // frames of the release tail still to pass
};

// One device block of interleaved samples in the stream's format.
using InterleavedBlock =
    std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

// Each frame of `channels` interleaved samples becomes their truncated average, after
// converting U16 around its midpoint and F32 by 32767 with clamping.
std::vector<std::int16_t> to_mono(const InterleavedBlock& block, std::size_t channels);
// The same appended to `mono`, whose capacity is reused.
void append_mono(const InterleavedBlock& block, std::size_t channels, std::vector<std::int16_t>& mono);

// Scales in place, clamped and truncated, unless the gain is within 0.001 of 1.
void apply_gain(std::span<std::int16_t> samples, float gain);

// 1000 × the RMS of the samples over full scale, capped at 1000 and truncated; 0 for none.
std::uint32_t level_of(std::span<const std::int16_t> samples);

// The level of the block as it would be sent: averaged to mono, then the gain applied.
std::uint32_t level_of_block(const InterleavedBlock& block, std::size_t channels, float gain);

// A dropped block at `sample_rate` counted as samples at 48 kHz.
std::uint64_t samples_at_engine_rate(std::size_t samples, std::uint32_t sample_rate);

// What a capture stream writes to; the device layer keeps one per stream.
struct CaptureCells {
    std::shared_ptr<Guarded<state::AudioSettings>> settings;
    std::shared_ptr<std::atomic<std::uint32_t>> mic_level;
    std::shared_ptr<CaptureChannel> channel;
    std::shared_ptr<std::atomic<std::uint64_t>> lost_samples;
    std::shared_ptr<SampleStore> store = std::make_shared<SampleStore>();
    std::shared_ptr<EncoderDemand> demand = std::make_shared<EncoderDemand>(0);
};

// The capture callback body: runs on the device's thread, takes the settings lock only to copy,
// gathers the block with what the stream holds back, and offers it to the encoder without
// waiting once the encoder can use it; a full or closed channel counts it lost. While muted
// (after the release tail) the block only feeds the level meter.
void on_capture_block(const CaptureCells& cells, CaptureGather& gather, const InterleavedBlock& block,
                      std::size_t channels, std::uint32_t sample_rate);

}  // namespace orvin::voice
