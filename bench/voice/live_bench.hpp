#pragma once
// Shared by the benchmarks on live devices: how long each measured span lasts, and a steady
// tone played into a sink by a process of its own (so its cost is not the bridge's).
#include "support/child_process.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace orvin::bench {

// BENCH_SECONDS when set (at least 1), else `fallback`.
inline int span_seconds(int fallback) {
    const char* value = std::getenv("BENCH_SECONDS");
    return value != nullptr ? std::max(1, std::atoi(value)) : fallback;
}

// The words of a variable's value (or of `fallback` when it is not set), read as T.
template <class T>
std::vector<T> list_setting(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::istringstream list(value != nullptr ? value : fallback);
    std::vector<T> found;
    for (T item; list >> item;) found.push_back(item);
    return found;
}

// A tone into the named sink, as a microphone hears it through the monitor. Two bridges that hear
// each other talk at different pitches: their echo cancellers take one pitch coming back for echo.
inline test::ChildProcess tone_into(const std::string& sink, int hertz = 440) {
    return test::ChildProcess(
        {"sox", "-q", "-n", "-t", "pulseaudio", sink, "synth", "3600", "sine", std::to_string(hertz), "vol", "0.3"});
}

}  // namespace orvin::bench
