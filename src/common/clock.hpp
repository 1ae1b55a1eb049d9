/*
 * Gives millisecond and microsecond stamps from the system clock and ages that never go negative.
 * The two clocks must not be mixed: whole_ms_since takes monotonic instants, while
 * saturating_age_ms compares plain counts from one common origin.
 */
#pragma once
// Time helpers: wall-clock stamps for statistics (a clock before the epoch reads 0) and
// whole-unit ages of monotonic instants.
#include <chrono>
#include <cstdint>

namespace orvin::clock {

using Monotonic = std::chrono::steady_clock;

inline std::uint64_t wall_ms_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // The sign is checked before the cast, because a negative count would become a huge unsigned
    // number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

inline std::uint64_t wall_us_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

// Rounds down, so 1.9 ms gives 1; an instant later than now gives 0.
inline std::uint64_t whole_ms_since(Monotonic::time_point then, Monotonic::time_point now = Monotonic::now()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

inline std::uint64_t saturating_age_ms(std::uint64_t now_ms, std::uint64_t then_ms) {
    return now_ms > then_ms ? now_ms - then_ms : 0;
}

}  // namespace orvin::clock
