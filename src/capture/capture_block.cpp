#include "capture/capture_block.hpp"

#include "dsp/samples.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvin::voice {
namespace {

std::int32_t widen(std::int16_t sample) { return sample; }
std::int32_t widen(std::uint16_t sample) { return std::int32_t{sample} - 32768; }
std::int32_t widen(float sample) { return float_to_i16(sample); }

// Calls `use` with each frame's truncated average, after the sample conversions.
template <class Sample, class Use>
void for_each_mono(std::span<const Sample> interleaved, std::size_t channels, Use&& use) {
    const std::size_t width = std::max<std::size_t>(channels, 1);
    for (std::size_t start = 0; start + width <= interleaved.size(); start += width) {
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < width; ++c) sum += widen(interleaved[start + c]);
        // Integer division truncates toward zero, as the averaging must.
        use(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(width)));
    }
}

template <class Sample>
void append_frames(std::span<const Sample> interleaved, std::size_t channels, std::vector<std::int16_t>& mono) {
    // Device blocks vary in size: room for twice what is needed, so reused storage rarely grows.
    const std::size_t needed = mono.size() + interleaved.size() / std::max<std::size_t>(channels, 1);
    if (mono.capacity() < needed) mono.reserve(2 * needed);
    for_each_mono(interleaved, channels, [&](std::int16_t sample) { mono.push_back(sample); });
}

std::int16_t with_gain(std::int16_t sample, float gain) {
    return clamp_to_i16(static_cast<double>(sample) * static_cast<double>(gain));
}

double power_of(std::int16_t sample) {
    const double scaled = sample / 32768.0;
    return scaled * scaled;
}

std::uint32_t level_of_power(double sum_of_powers, std::size_t count) {
    if (count == 0) return 0;
    const double rms = std::sqrt(sum_of_powers / static_cast<double>(count));
    return static_cast<std::uint32_t>(1000.0 * std::min(1.0, rms));
}

}  // namespace

SampleStore::SampleStore() {
    free_.with([](auto& free) {
        free.reserve(blocks);
        for (std::size_t i = 0; i < blocks; ++i) free.emplace_back().reserve(prepared_samples);
    });
}

std::optional<std::vector<std::int16_t>> SampleStore::take() {
    return free_.with([](auto& free) -> std::optional<std::vector<std::int16_t>> {
        if (free.empty()) return std::nullopt;
        auto samples = std::move(free.back());
        free.pop_back();
        return samples;
    });
}

void SampleStore::give_back(std::vector<std::int16_t> samples) {
    // Blocks made elsewhere may come back too: what does not fit is freed after the lock.
    free_.with([&](auto& free) {
        if (free.size() < blocks) free.push_back(std::move(samples));
    });
}

void recycle(CaptureBlock&& block) {
    if (block.store) block.store->give_back(std::move(block.samples));
}

void append_mono(const InterleavedBlock& block, std::size_t channels, std::vector<std::int16_t>& mono) {
    std::visit([&](const auto& samples) { append_frames(samples, channels, mono); }, block);
}

std::vector<std::int16_t> to_mono(const InterleavedBlock& block, std::size_t channels) {
    std::vector<std::int16_t> mono;
    append_mono(block, channels, mono);
    return mono;
}

CaptureBlock* CaptureGather::held(const std::shared_ptr<SampleStore>& store, std::uint32_t sample_rate) {
    if (!held_) {
        auto storage = store->take();
        if (!storage) return nullptr;
        storage->clear();
        held_.emplace(CaptureBlock{sample_rate, std::move(*storage), store});
    }
    return &*held_;
}

CaptureBlock CaptureGather::take_held() {
    CaptureBlock block = std::move(*held_);
    held_.reset();
    block.stream_end = counted_;
    return block;
}

bool CaptureGather::passes(const state::AudioSettings& settings, std::size_t frames, std::uint32_t sample_rate) {
    if (settings.hard_mute) {
        tail_left_ = 0;
        return false;
    }
    if (state::microphone_passes(settings)) {
        tail_left_ = std::uint64_t{sample_rate} * static_cast<std::uint64_t>(release_tail.count()) / 1000;
        return true;
    }
    if (tail_left_ == 0) return false;
    tail_left_ -= std::min<std::uint64_t>(tail_left_, frames);
    return true;
}

void CaptureGather::drop_held() {
    if (!held_) return;
    recycle(std::move(*held_));
    held_.reset();
}

void apply_gain(std::span<std::int16_t> samples, float gain) {
    if (!gain_applies(gain)) return;
    for (auto& sample : samples) sample = with_gain(sample, gain);
}

std::uint32_t level_of(std::span<const std::int16_t> samples) {
    double sum = 0.0;
    for (const auto sample : samples) sum += power_of(sample);
    return level_of_power(sum, samples.size());
}

std::uint32_t level_of_block(const InterleavedBlock& block, std::size_t channels, float gain) {
    const bool gained = gain_applies(gain);
    double sum = 0.0;
    std::size_t count = 0;
    std::visit(
        [&](const auto& samples) {
            for_each_mono(samples, channels, [&](std::int16_t sample) {
                sum += power_of(gained ? with_gain(sample, gain) : sample);
                ++count;
            });
        },
        block);
    return level_of_power(sum, count);
}

std::uint64_t samples_at_engine_rate(std::size_t samples, std::uint32_t sample_rate) {
    return std::uint64_t{samples} * engine_rate / std::max<std::uint32_t>(sample_rate, 1);
}

namespace {

// Offers what the stream gathered to the encoder; a full or closed channel counts it lost.
void hand_over(const CaptureCells& cells, CaptureGather& gather) {
    CaptureBlock captured = gather.take_held();
    const std::size_t count = captured.samples.size();
    const std::uint32_t rate = captured.sample_rate;
    if (!cells.channel->try_send(boost::system::error_code{}, std::move(captured))) {
        cells.lost_samples->fetch_add(samples_at_engine_rate(count, rate));
        recycle(std::move(captured));  // a refused block keeps its storage
    }
}

// `count` whole frames of the block from frame `first` on.
InterleavedBlock frames_of(const InterleavedBlock& block, std::size_t channels, std::size_t first, std::size_t count) {
    const std::size_t width = std::max<std::size_t>(channels, 1);
    return std::visit([&](const auto& samples) -> InterleavedBlock { return samples.subspan(first * width, count * width); },
                      block);
}

// Adds the frames to what the stream holds and hands it over once the encoder can use it.
void gather_frames(const CaptureCells& cells, CaptureGather& gather, const InterleavedBlock& block, std::size_t frames,
                   std::size_t channels, std::uint32_t sample_rate, float gain) {
    gather.count(frames);
    CaptureBlock* held = gather.held(cells.store, sample_rate);
    if (held == nullptr) {
        cells.lost_samples->fetch_add(samples_at_engine_rate(frames, sample_rate));
        return;
    }
    const std::size_t start = held->samples.size();
    append_mono(block, channels, held->samples);
    const auto added = std::span(held->samples).subspan(start);
    apply_gain(added, gain);
    cells.mic_level->store(level_of(added));
    if (gather.counted() < cells.demand->load() && held->samples.size() < capture_hold_limit) return;
    hand_over(cells, gather);
}

}  // namespace

void on_capture_block(const CaptureCells& cells, CaptureGather& gather, const InterleavedBlock& block,
                      std::size_t channels, std::uint32_t sample_rate) {
    const state::AudioSettings settings = cells.settings->get();
    const float gain = settings.gain_input;
    const std::size_t frames = std::visit([](const auto& samples) { return samples.size(); }, block) /
                               std::max<std::size_t>(channels, 1);
    // Measured before the mute so the game can show the microphone working while muted. A muted
    // block feeds only the meter, so it needs no storage, however long it is.
    if (!gather.passes(settings, frames, sample_rate)) {
        gather.count(frames);
        gather.drop_held();
        if (frames != 0) cells.mic_level->store(level_of_block(block, channels, gain));
        return;
    }
    // Long blocks, such as those of a stream opened while muted, go in slices: what is held stays
    // under the limit, so it and one slice always fit the store's storage.
    for (std::size_t first = 0; first < frames; first += capture_hold_limit) {
        const std::size_t count = std::min(capture_hold_limit, frames - first);
        gather_frames(cells, gather, frames_of(block, channels, first, count), count, channels, sample_rate, gain);
    }
}

}  // namespace orvin::voice
