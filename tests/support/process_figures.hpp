#pragma once
// Figures of a process for the benchmark programs: CPU time used so far, resident memory and
// how often its threads woke.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace orvin::test {

inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Of another process: user and system time from /proc/<pid>/stat (fields 14 and 15, after the
// parenthesised command name, which may itself hold spaces).
inline double cpu_seconds_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The value of the line that starts with `name` in a /proc file, e.g. "13980 kB".
inline std::string proc_field(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(name)) continue;
        const auto start = line.find_first_not_of(" \t", name.size());
        return start == std::string::npos ? "?" : line.substr(start);
    }
    return "?";
}

// VmRSS of /proc/<pid>/status (this process by default), e.g. "13980 kB".
inline std::string resident_memory(const std::string& pid = "self") {
    return proc_field("/proc/" + pid + "/status", "VmRSS:");
}

// Two parts of the resident memory: what this process alone holds (its anonymous pages) and its
// proportional share, where each page of a shared library counts split among its users.
inline std::string memory_shares(const std::string& pid = "self") {
    return "anonymous " + proc_field("/proc/" + pid + "/status", "RssAnon:") + ", proportional " +
           proc_field("/proc/" + pid + "/smaps_rollup", "Pss:");
}

// The times each thread of a process (this one by default) gave up the processor to wait so far,
// by thread id, with its name: each is a wake-up once the wait ends. Threads that already ended
// are not there.
struct ThreadSwitches {
    std::string name;
    std::uint64_t switches = 0;
};

inline std::map<std::string, ThreadSwitches> thread_switches(const std::string& pid = "self") {
    std::map<std::string, ThreadSwitches> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
        const std::string count = proc_field((task.path() / "status").string(), "voluntary_ctxt_switches:");
        if (count == "?") continue;
        std::string name = proc_field((task.path() / "status").string(), "Name:");
        threads[task.path().filename().string()] = {std::move(name), std::stoull(count)};
    }
    return threads;
}

// The sum over the threads of thread_switches.
inline std::uint64_t voluntary_switches(const std::string& pid = "self") {
    std::uint64_t switches = 0;
    for (const auto& [tid, thread] : thread_switches(pid)) switches += thread.switches;
    return switches;
}

}  // namespace orvin::test
