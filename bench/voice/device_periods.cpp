/*
 * Measures how often a steady tone breaks on its way through a playback stream and a capture
 * stream. `play` feeds the tone to a sink, `record` collects what a monitor hears into a
 * Recording, and `figures_of` scans the kept samples once the streams are closed. The stream
 * callbacks work on objects owned by the measuring function, so those objects are declared before
 * the streams and outlive them. Measurements with a warm-up open both streams, wait, call
 * `keep()`, and only then let the measured span run.
 */
#include "device_periods.hpp"

#include "devices/capture_breaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace orvin::bench {
namespace {

// At these values one cycle of the tone is 48 samples, which the thresholds in `count_breaks`
// depend on.
constexpr double rate = 48000.0;
constexpr double tone_hz = 1000.0;
constexpr double level = 0.5;
// The roomy side: a tenth of a second of latency, far beyond what any scheduling hiccup takes.
constexpr std::chrono::milliseconds roomy{100};

// A tone that goes on from call to call.
class Tone {
public:
    void fill(float* out, std::size_t frames) {
        // `n_` carries over between calls, so block borders leave no phase step that would count
        // as a break. Sample 12 is a quarter cycle in and comes out as 0.5, the peak.
        for (std::size_t i = 0; i < frames; ++i, ++n_) {
            out[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * tone_hz * static_cast<double>(n_) / rate));
        }
    }

private:
    std::uint64_t n_ = 0;
};

// Runs of at least half a millisecond of near silence in the tone, and jumps of its phase: a
// steady sine satisfies x[n] = 2 cos(w) x[n-1] - x[n-2], and samples dropped on the way break it.
void count_breaks(const std::vector<float>& samples, PeriodFigures& figures) {
    // For this tone w is 7.5 degrees, so the coefficient is about 1.983.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * tone_hz / rate);
    std::size_t quiet = 0;
    // Starts beyond the hold-off of 100, so a jump near the beginning counts too.
    std::size_t since_break = 1000;
    // The prediction needs two earlier samples; with fewer than three there is nothing to check.
    for (std::size_t i = 2; i < samples.size(); ++i) {
        ++since_break;
        // Near a zero crossing the tone moves about 0.065 per sample, so an unbroken one has no
        // two neighbours this quiet and never builds up a run.
        if (std::fabs(samples[i]) < 0.005f) {
            // Equality rather than >= counts a run once, at its 24th sample (0.5 ms), however long
            // it grows.
            if (++quiet == 24) {
                ++figures.breaks;
                since_break = 0;
            }
            continue;
        }
        // The length is known only when a louder sample ends the run: 480 quiet samples add 10 ms.
        if (quiet >= 24) figures.missing_ms += static_cast<double>(quiet) / rate * 1000.0;
        quiet = 0;
        const double predicted = coefficient * samples[i - 1] - samples[i - 2];
        // One jump spoils two predictions, as both mix samples from either side of it; the
        // hold-off of 100 samples, about 2 ms, counts it once.
        if (std::fabs(samples[i] - predicted) > 0.05 && since_break > 100) {
            ++figures.breaks;
            since_break = 0;
        }
    }
}

// What the stream callbacks gather for the measuring thread; `samples` grows only while `keeping`
// is set.
struct Recording {
    std::mutex mutex;
    std::vector<float> samples;
    bool keeping = false;
    std::size_t blocks = 0;
    std::size_t frames = 0;
    std::size_t longest = 0;

    void note_block(std::size_t count) {
        ++blocks;
        frames += count;
        longest = std::max(longest, count);
    }
    // From now on, with the block counts started over.
    void keep() {
        const std::lock_guard lock(mutex);
        keeping = true;
        blocks = 0;
        frames = 0;
        longest = 0;
    }
};

// One float per frame, so the callbacks use frame counts directly as sample counts.
const voice::StreamFormat tone_format{48000, 1, voice::SampleFormat::F32};

// Where a recording stream counts the breaks it sees itself, as the bridge's capture does.
struct BreakCount {
    // The watch starts afresh with each BreakCount, while the counter it refers to runs on across
    // reopened streams.
    explicit BreakCount(std::atomic<std::uint64_t>& count) : breaks(count) {}
    voice::CaptureBreakWatch watch{48000};
    std::atomic<std::uint64_t>& breaks;
};

// A stream that adds what `monitor` hears to the recording; `noted`: its blocks are the ones
// under test.
std::unique_ptr<voice::AudioStream> record(voice::AudioContext& context, const voice::AudioDevice& monitor,
                                           std::chrono::microseconds latency, Recording& recording, bool noted,
                                           BreakCount* count = nullptr) {
    auto recorder = context.open_input(
        monitor, tone_format,
        [&recording, noted, count](const void* in, std::size_t frames) {
            const auto* samples = static_cast<const float*>(in);
            const std::lock_guard lock(recording.mutex);
            // The watch sees every block from the stream's opening, even before `keeping` is set.
            if (count != nullptr && count->watch.on_block(frames, std::chrono::steady_clock::now())) ++count->breaks;
            if (noted) recording.note_block(frames);
            if (recording.keeping) recording.samples.insert(recording.samples.end(), samples, samples + frames);
        },
        {}, latency);
    if (!recorder) throw std::runtime_error("capture: " + recorder.error().message());
    return std::move(*recorder);
}

std::unique_ptr<voice::AudioStream> play(voice::AudioContext& context, const voice::AudioDevice& sink,
                                         std::chrono::microseconds latency, Tone& tone, Recording* noted = nullptr) {
    auto player = context.open_output(
        sink, tone_format,
        [&tone, noted](void* out, std::size_t frames) {
            tone.fill(static_cast<float*>(out), frames);
            if (noted != nullptr) noted->note_block(frames);
        },
        {}, latency);
    if (!player) throw std::runtime_error("playback: " + player.error().message());
    return std::move(*player);
}

PeriodFigures figures_of(Recording& recording) {
    const std::lock_guard lock(recording.mutex);
    PeriodFigures figures;
    count_breaks(recording.samples, figures);
    figures.blocks = recording.blocks;
    // Without noted blocks the mean is 0 instead of a division by zero; 100 blocks totalling 48000
    // frames give 480.
    figures.mean_block = recording.blocks == 0 ? 0.0 : static_cast<double>(recording.frames) / static_cast<double>(recording.blocks);
    figures.longest_block = recording.longest;
    return figures;
}

}  // namespace

PeriodFigures measure_period(voice::AudioContext& context, const voice::AudioDevice& sink,
                             const voice::AudioDevice& monitor, Direction direction, std::chrono::microseconds latency,
                             std::chrono::seconds span) {
    const bool playing = direction == Direction::playback;
    Tone tone;
    Recording recording;
    // Only the stream under test gets `latency` and has its blocks noted; the other gets the roomy
    // 100 ms.
    auto player = play(context, sink, playing ? latency : std::chrono::microseconds(roomy), tone, playing ? &recording : nullptr);
    auto recorder = record(context, monitor, playing ? std::chrono::microseconds(roomy) : latency, recording, !playing);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recording.keep();
    std::this_thread::sleep_for(span);
    // The recorder closes first, so the silence after the player stops is not recorded as a
    // dropout.
    recorder.reset();
    player.reset();
    return figures_of(recording);
}

AdaptiveFigures measure_adaptive_capture(voice::AudioContext& context, const voice::AudioDevice& sink,
                                         const voice::AudioDevice& monitor, std::chrono::seconds span) {
    Tone tone;
    Recording recording;
    auto player = play(context, sink, roomy, tone);
    std::atomic<std::uint64_t> breaks{0};
    voice::CapturePeriodChoice choice(std::chrono::steady_clock::now());
    // Declared before `recorder`, whose callback holds a raw pointer to it, so that it is
    // destroyed later.
    auto count = std::make_unique<BreakCount>(breaks);
    auto recorder = record(context, monitor, choice.period(), recording, true, count.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recording.keep();
    AdaptiveFigures adaptive;
    // One look a second, as the capture control makes them; a change opens the stream again.
    for (std::chrono::seconds at{0}; at < span; ++at) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The period must be one of `capture_periods`, because its position there is the index
        // into `seconds_at`. It is read before `observe`, so the past second goes to the period
        // that was in use during it.
        const auto step = static_cast<std::size_t>(
            std::find(voice::capture_periods.begin(), voice::capture_periods.end(), choice.period()) - voice::capture_periods.begin());
        ++adaptive.seconds_at[step];
        // `observe` gets the running total since the first stream opened, not the breaks of the
        // last second.
        if (!choice.observe(breaks.load(), std::chrono::steady_clock::now())) continue;
        ++adaptive.changes;
        // The old stream has to close before its BreakCount is replaced, or its callback could use
        // a destroyed one. The tone plays on meanwhile and both streams append to the same
        // recording, so the seam can show up in `figures` as a break.
        recorder.reset();
        count = std::make_unique<BreakCount>(breaks);
        recorder = record(context, monitor, choice.period(), recording, true, count.get());
    }
    recorder.reset();
    player.reset();
    adaptive.figures = figures_of(recording);
    // Includes breaks seen in the half second before `keep()`, which `figures` leaves out.
    adaptive.watched_breaks = breaks.load();
    adaptive.last = choice.period();
    return adaptive;
}

PeriodFigures listen_for_breaks(voice::AudioContext& context, const voice::AudioDevice& monitor, std::chrono::seconds span) {
    Recording recording;
    // Keeps from the first block, with no settling time left out. The blocks are not noted, so the
    // block figures stay 0.
    recording.keep();
    auto recorder = record(context, monitor, roomy, recording, false);
    std::this_thread::sleep_for(span);
    recorder.reset();
    return figures_of(recording);
}

void play_tone(voice::AudioContext& context, const voice::AudioDevice& sink, std::chrono::microseconds latency,
               std::chrono::seconds span) {
    Tone tone;
    auto player = play(context, sink, latency, tone);
    std::this_thread::sleep_for(span);
}

// Returns the first match, case-sensitive, and skips devices without a name. A failed device
// listing gives the same empty result as no match.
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
    // Latency is shown in milliseconds, 7500 us as 7.5. The row has no line end, and snprintf cuts
    // it to fit the buffer.
    std::snprintf(row, sizeof row, "%-8s asking %5.1f ms: %3zu breaks (%6.1f ms of silence) in %lld s, blocks of %6.1f frames (longest %zu)",
                  direction == Direction::playback ? "playback" : "capture", static_cast<double>(latency.count()) / 1000.0,
                  figures.breaks, figures.missing_ms, static_cast<long long>(span.count()), figures.mean_block,
                  figures.longest_block);
    return row;
}

BusyLoad::BusyLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            // volatile makes each increment a real memory access, so the loop cannot be optimised
            // down to the flag check.
            volatile std::uint64_t spin = 0;
            while (running_.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }
}

BusyLoad::~BusyLoad() {
    // Must be cleared before joining, or the threads would spin on and `join` would never return.
    running_ = false;
    for (auto& thread : threads_) thread.join();
}

}  // namespace orvin::bench
