#pragma once
// How a sound stream copes with a short period on a busy machine: a steady tone goes through a
// stream that asks for the latency under test while another stream, with plenty of room, records
// the tone's way; every break in what was recorded counts. For playback the stream under test
// plays the tone and the roomy one records the sink's monitor; for capture it is the other way
// round. Portable: the Linux benchmark and the Windows probe under Wine both use it.
#include "devices/audio_io.hpp"
#include "devices/capture_period.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvin::bench {

struct PeriodFigures {
    std::size_t breaks = 0;     // dropouts or jumps in the recorded tone
    double missing_ms = 0;      // silence the dropouts added up to
    std::size_t blocks = 0;     // callbacks of the stream under test
    double mean_block = 0;      // their mean length in frames
    std::size_t longest_block = 0;
};

enum class Direction { playback, capture };

// Runs for `span` (the first half second is left out: streams settle as they start).
PeriodFigures measure_period(voice::AudioContext& context, const voice::AudioDevice& sink,
                             const voice::AudioDevice& monitor, Direction direction, std::chrono::microseconds latency,
                             std::chrono::seconds span);

// Capture with the bridge's period choice, which watches the stream under test for breaks as the
// capture control does and opens it again at each period it chooses.
struct AdaptiveFigures {
    PeriodFigures figures;
    std::array<int, voice::capture_periods.size()> seconds_at{};  // at each period of the choice
    std::size_t changes = 0;
    std::uint64_t watched_breaks = 0;  // the breaks the choice saw
    std::chrono::milliseconds last{};  // the period in use at the end
};
AdaptiveFigures measure_adaptive_capture(voice::AudioContext& context, const voice::AudioDevice& sink,
                                         const voice::AudioDevice& monitor, std::chrono::seconds span);

// Only the recording side, for a tone another program plays: the breaks in what `monitor` hears
// over `span`, recorded with plenty of room.
PeriodFigures listen_for_breaks(voice::AudioContext& context, const voice::AudioDevice& monitor, std::chrono::seconds span);

// Only the playing side: a tone into `sink` asking for `latency`, for `span`.
void play_tone(voice::AudioContext& context, const voice::AudioDevice& sink, std::chrono::microseconds latency,
               std::chrono::seconds span);

// A device of that kind whose name contains `part`.
std::optional<voice::AudioDevice> device_named(voice::AudioContext& context, voice::DeviceKind kind, const std::string& part);

// One line for the table both programs print.
std::string period_row(Direction direction, std::chrono::microseconds latency, const PeriodFigures& figures,
                       std::chrono::seconds span);

// Threads that spin for as long as they live, to keep the processors busy.
class BusyLoad {
public:
    explicit BusyLoad(unsigned threads);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

}  // namespace orvin::bench
