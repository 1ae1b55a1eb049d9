#pragma once
// Figures of this process for the benchmark programs: CPU time used so far and resident memory.
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace orvin::test {

inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The VmRSS line of /proc/self/status, e.g. "   13980 kB".
inline std::string resident_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return line.substr(6);
    }
    return "?";
}

}  // namespace orvin::test
