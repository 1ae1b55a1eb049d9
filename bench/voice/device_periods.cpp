#include "device_periods.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace orvin::bench {
namespace {

constexpr double rate = 48000.0;
constexpr double tone_hz = 1000.0;
constexpr double level = 0.5;
// The roomy side: a tenth of a second of latency, far beyond what any scheduling hiccup takes.
constexpr std::chrono::milliseconds roomy{100};

// A tone that goes on from call to call.
class Tone {
public:
    void fill(float* out, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i, ++n_) {
            out[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * tone_hz * static_cast<double>(n_) / rate));
        }
    }

private:
    std::uint64_t n_ = 0;
};

struct Recording {
    std::mutex mutex;
    std::vector<float> samples;
    std::size_t blocks = 0;
    std::size_t frames = 0;
    std::size_t longest = 0;

    void note_block(std::size_t count) {
        ++blocks;
        frames += count;
        longest = std::max(longest, count);
    }
};

// Runs of at least half a millisecond of near silence in the tone, and jumps of its phase: a
// steady sine satisfies x[n] = 2 cos(w) x[n-1] - x[n-2], and samples dropped on the way break it.
void count_breaks(const std::vector<float>& samples, PeriodFigures& figures) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * tone_hz / rate);
    std::size_t quiet = 0;
    std::size_t since_break = 1000;
    for (std::size_t i = 2; i < samples.size(); ++i) {
        ++since_break;
        if (std::fabs(samples[i]) < 0.005f) {
            if (++quiet == 24) {
                ++figures.breaks;
                since_break = 0;
            }
            continue;
        }
        if (quiet >= 24) figures.missing_ms += static_cast<double>(quiet) / rate * 1000.0;
        quiet = 0;
        const double predicted = coefficient * samples[i - 1] - samples[i - 2];
        if (std::fabs(samples[i] - predicted) > 0.05 && since_break > 100) {
            ++figures.breaks;
            since_break = 0;
        }
    }
}

}  // namespace

PeriodFigures measure_period(voice::AudioContext& context, const voice::AudioDevice& sink,
                             const voice::AudioDevice& monitor, Direction direction, std::chrono::microseconds latency,
                             std::chrono::seconds span) {
    const bool playing = direction == Direction::playback;
    Tone tone;
    Recording recording;
    const voice::StreamFormat format{48000, 1, voice::SampleFormat::F32};
    auto player = context.open_output(
        sink, format,
        [&](void* out, std::size_t frames) {
            tone.fill(static_cast<float*>(out), frames);
            if (playing) recording.note_block(frames);
        },
        {}, playing ? latency : std::chrono::microseconds(roomy));
    if (!player) throw std::runtime_error("playback: " + player.error().message());
    bool keeping = false;
    auto recorder = context.open_input(
        monitor, format,
        [&](const void* in, std::size_t frames) {
            const auto* samples = static_cast<const float*>(in);
            const std::lock_guard lock(recording.mutex);
            if (!playing) recording.note_block(frames);
            if (keeping) recording.samples.insert(recording.samples.end(), samples, samples + frames);
        },
        {}, playing ? std::chrono::microseconds(roomy) : latency);
    if (!recorder) throw std::runtime_error("capture: " + recorder.error().message());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        const std::lock_guard lock(recording.mutex);
        keeping = true;
        recording.blocks = 0;
        recording.frames = 0;
        recording.longest = 0;
    }
    std::this_thread::sleep_for(span);
    recorder->reset();
    player->reset();
    PeriodFigures figures;
    count_breaks(recording.samples, figures);
    figures.blocks = recording.blocks;
    figures.mean_block = recording.blocks == 0 ? 0.0 : static_cast<double>(recording.frames) / static_cast<double>(recording.blocks);
    figures.longest_block = recording.longest;
    return figures;
}

PeriodFigures listen_for_breaks(voice::AudioContext& context, const voice::AudioDevice& monitor, std::chrono::seconds span) {
    Recording recording;
    auto recorder = context.open_input(
        monitor, {48000, 1, voice::SampleFormat::F32},
        [&](const void* in, std::size_t frames) {
            const auto* samples = static_cast<const float*>(in);
            const std::lock_guard lock(recording.mutex);
            recording.samples.insert(recording.samples.end(), samples, samples + frames);
        },
        {}, std::chrono::microseconds(roomy));
    if (!recorder) throw std::runtime_error("capture: " + recorder.error().message());
    std::this_thread::sleep_for(span);
    recorder->reset();
    PeriodFigures figures;
    count_breaks(recording.samples, figures);
    return figures;
}

void play_tone(voice::AudioContext& context, const voice::AudioDevice& sink, std::chrono::microseconds latency,
               std::chrono::seconds span) {
    Tone tone;
    auto player = context.open_output(
        sink, {48000, 1, voice::SampleFormat::F32}, [&](void* out, std::size_t frames) { tone.fill(static_cast<float*>(out), frames); },
        {}, latency);
    if (!player) throw std::runtime_error("playback: " + player.error().message());
    std::this_thread::sleep_for(span);
}

std::optional<voice::AudioDevice> device_named(voice::AudioContext& context, voice::DeviceKind kind, const std::string& part) {
    auto devices = context.devices(kind);
    if (!devices) return std::nullopt;
    for (const auto& device : *devices) {
        if (device.name && device.name->find(part) != std::string::npos) return device;
    }
    return std::nullopt;
}

std::string period_row(Direction direction, std::chrono::microseconds latency, const PeriodFigures& figures,
                       std::chrono::seconds span) {
    char row[200];
    std::snprintf(row, sizeof row, "%-8s asking %5.1f ms: %3zu breaks (%6.1f ms of silence) in %lld s, blocks of %6.1f frames (longest %zu)",
                  direction == Direction::playback ? "playback" : "capture", static_cast<double>(latency.count()) / 1000.0,
                  figures.breaks, figures.missing_ms, static_cast<long long>(span.count()), figures.mean_block,
                  figures.longest_block);
    return row;
}

BusyLoad::BusyLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            volatile std::uint64_t spin = 0;
            while (running_.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }
}

BusyLoad::~BusyLoad() {
    running_ = false;
    for (auto& thread : threads_) thread.join();
}

}  // namespace orvin::bench
