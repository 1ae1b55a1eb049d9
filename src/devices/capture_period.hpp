#pragma once
// The period the microphone stream runs at while it passes audio: the shortest the machine keeps
// up with, since every millisecond of it is a millisecond of mouth-to-ear delay. The choice starts
// at the shortest, steps up to the next when the stream breaks, and back down after a quiet while.
// A step down that breaks again within its quiet while doubles the next one (up to a limit), so a
// machine at the edge does not flap between two periods: each change reopens the stream.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvin::voice {

inline constexpr std::array<std::chrono::milliseconds, 3> capture_periods{
    std::chrono::milliseconds{10}, std::chrono::milliseconds{20}, std::chrono::milliseconds{40}};
inline constexpr std::chrono::seconds capture_quiet_while{30};
// The longest quiet while the doubling reaches, as a multiple of the first.
inline constexpr int capture_quiet_limit = 8;

class CapturePeriodChoice {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit CapturePeriodChoice(TimePoint now, std::chrono::seconds quiet_while = capture_quiet_while);

    std::chrono::milliseconds period() const { return capture_periods[step_]; }
    // Told the stream's running count of breaks at `now`; true when the period changed.
    bool observe(std::uint64_t breaks, TimePoint now);

private:
    bool step_up(TimePoint now);

    std::size_t step_ = 0;
    std::uint64_t breaks_ = 0;
    TimePoint since_;  // of the last break or change
    std::chrono::seconds first_quiet_;
    std::chrono::seconds quiet_;
    bool came_down_ = false;  // the last change was a step down
};

}  // namespace orvin::voice
