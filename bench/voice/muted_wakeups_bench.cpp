// How often the program wakes and what it costs with its microphone open but muted: the real
// program (the Linux build, or the Windows .exe under Wine when ORVIN_WINDOWS_PROGRAM names it),
// logged in to murmurd on the isolated PulseAudio daemon with both its devices open and nothing
// to play. Wake-ups are its threads' voluntary context switches a second; under Wine the
// wineserver and Wine's other processes in the prefix (services, devices, explorer) are said
// apart, as the program's own calls wake the wineserver too, and so are the PulseAudio daemon's
// (it has no module-suspend-on-idle, unlike a desktop's: a null sink with a corked stream keeps
// rendering at that stream's latency). Then each thread of the program that woke at least once a
// second, busiest first, and each of Wine's processes that did.
// The program must be pinned to the server ORVIN_PROGRAM_SERVER_CERT names (cert.pem, key.pem);
// ORVIN_LINUX_PROGRAM names a Linux build so pinned. BENCH_SECONDS (default 20) sets the span.
// bench/voice/muted_wakeups.sh builds what it needs and prints the Linux and the Wine row.
#include "app/bridge_process.hpp"
#include "live_bench.hpp"
#include "support/audio_bridge.hpp"
#include "support/murmur_server.hpp"
#include "support/process_figures.hpp"
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
namespace test = orvin::test;

// A process's threads' switches and its CPU time so far.
struct Sample {
    std::map<std::string, test::ThreadSwitches> threads;
    double cpu = 0;
};

Sample sample(pid_t pid) { return {test::thread_switches(std::to_string(pid)), test::cpu_seconds_of(pid)}; }

// Each thread's wake-ups a second between two samples, by thread id; threads present at both.
std::map<std::string, double> thread_rates(const Sample& before, const Sample& after, int seconds) {
    std::map<std::string, double> rates;
    for (const auto& [tid, thread] : after.threads) {
        const auto then = before.threads.find(tid);
        if (then != before.threads.end()) {
            rates[tid] = static_cast<double>(thread.switches - then->second.switches) / seconds;
        }
    }
    return rates;
}

bool is_number(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The processes beside the program, by their pid: the PulseAudio daemon (this process's child), and
// under Wine the wineserver and Wine's other processes (services, devices, explorer) of the prefix
// WINEPREFIX names, found by the variable in their environment (other prefixes' Wine may run beside).
struct Neighbours {
    std::vector<pid_t> sound_server, wineserver, wine;
};

Neighbours neighbours(pid_t program) {
    const auto prefix = test::environment_value("WINEPREFIX");
    const std::string wanted = "WINEPREFIX=" + prefix.value_or("") + '\0';
    const std::string parent = std::to_string(getpid());
    Neighbours found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!is_number(name) || std::stoi(name) == program) continue;
        const pid_t pid = std::stoi(name);
        const std::string comm = test::file_text(entry.path() / "comm");
        if (comm.starts_with("pulseaudio") && test::proc_field((entry.path() / "status").string(), "PPid:") == parent) {
            found.sound_server.push_back(pid);
        }
        if (!prefix || test::file_text(entry.path() / "environ").find(wanted) == std::string::npos) continue;
        const std::string command = test::file_text(entry.path() / "cmdline");
        if (comm.starts_with("wineserver")) {
            found.wineserver.push_back(pid);
        } else if (command.find(".exe") != std::string::npos) {
            found.wine.push_back(pid);
        }
    }
    return found;
}

struct Figures {
    double wakeups = 0;
    double cpu_percent = 0;
};

Figures figures(const Sample& before, const Sample& after, int seconds) {
    Figures f{0, 100.0 * (after.cpu - before.cpu) / seconds};
    for (const auto& [tid, rate] : thread_rates(before, after, seconds)) f.wakeups += rate;
    return f;
}

void print_threads(const Sample& before, const Sample& after, int seconds) {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [tid, rate] : thread_rates(before, after, seconds)) {
        if (rate >= 1.0) rows.emplace_back(rate, after.threads.at(tid).name + " (" + tid + ")");
    }
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [rate, name] : rows) std::printf("    %7.1f/s  %s\n", rate, name.c_str());
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(20);
    const auto certificate = test::pinned_server_certificate();
    if (!certificate) {
        std::fprintf(stderr, "ORVIN_PROGRAM_SERVER_CERT names no certificate the program is pinned to\n");
        return 2;
    }
    const test::Program& program_kind = test::program_under_test();
    const auto patience = std::chrono::seconds(30) * program_kind.patience;
    test::PulseServer pulse{{"Program Speakers", "Program Mic Feed"}};
    pulse.pactl("set-default-source sink1.monitor");
    test::MurmurOptions options;
    options.certificate = test::CertificateFiles{*certificate / "cert.pem", *certificate / "key.pem"};
    test::MurmurServer murmur(options);
    murmur.start();

    const std::uint16_t port = test::free_port();
    test::BridgeProcess program({"--port", std::to_string(port), "--mumble-username", "program", "--mumble-host",
                                 "127.0.0.1", "--mumble-port", std::to_string(murmur.port())});
    if (!program.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) {
        std::fprintf(stderr, "the program did not listen:\n%s%s\n", program.out().c_str(), program.err().c_str());
        return 1;
    }
    test::HttpClient api(port);
    const auto diag = [&] { return test::get_json(api, "/audio/diag"); };
    const bool ready = test::eventually([&] { return diag()["mumble_connected"] == true; }, patience) &&
                       test::eventually([&] { return test::select_device(api, "input", "Program Mic Feed"); }, patience) &&
                       test::select_device(api, "output", "Program Speakers") &&
                       test::eventually([&] { return diag()["capture_ok"] == true; }, patience);
    if (!ready || diag()["settings"]["mute_input"] != true) {
        std::fprintf(stderr, "the program did not log in with its microphone open and muted:\n%s\n%s%s\n",
                     api.get("/audio/diag").body.c_str(), program.out().c_str(), program.err().c_str());
        return 1;
    }
    std::this_thread::sleep_for(3s);

    const Neighbours near = neighbours(program.pid());
    const auto sample_all = [](const std::vector<pid_t>& pids) {
        std::vector<Sample> samples;
        for (const pid_t pid : pids) samples.push_back(sample(pid));
        return samples;
    };
    const std::vector<Sample> sound_before = sample_all(near.sound_server), server_before = sample_all(near.wineserver),
                              wine_before = sample_all(near.wine);
    const Sample before = sample(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample after = sample(program.pid());
    const auto summed = [&](const std::vector<Sample>& then, const std::vector<Sample>& now) {
        Figures sum;
        for (std::size_t i = 0; i < then.size(); ++i) {
            const Figures f = figures(then[i], now[i], seconds);
            sum.wakeups += f.wakeups;
            sum.cpu_percent += f.cpu_percent;
        }
        return sum;
    };
    const Figures own = figures(before, after, seconds);
    const Figures sound = summed(sound_before, sample_all(near.sound_server));
    const Figures server = summed(server_before, sample_all(near.wineserver));
    const std::vector<Sample> wine_after = sample_all(near.wine);
    const Figures wine = summed(wine_before, wine_after);

    std::printf("%-20s %5.0f wake-ups/s, %5.2f %% of a core", program_kind.windows ? "the .exe under Wine" : "Linux",
                own.wakeups, own.cpu_percent);
    if (program_kind.windows) {
        std::printf(" | wineserver %4.0f wake-ups/s, %5.2f %% | Wine's other %zu processes %4.0f wake-ups/s, %5.2f %%",
                    server.wakeups, server.cpu_percent, near.wine.size(), wine.wakeups, wine.cpu_percent);
    }
    std::printf(" | PulseAudio %4.0f wake-ups/s, %5.2f %% (capture period %s ms)\n", sound.wakeups, sound.cpu_percent,
                diag()["capture_period_ms"].dump().c_str());
    print_threads(before, after, seconds);
    for (std::size_t i = 0; i < near.wine.size(); ++i) {
        const Figures f = figures(wine_before[i], wine_after[i], seconds);
        if (f.wakeups < 1.0) continue;
        const std::string command = test::file_text("/proc/" + std::to_string(near.wine[i]) + "/cmdline");
        std::printf("    %7.1f/s  %s (Wine's, %d)\n", f.wakeups, command.substr(0, command.find('\0')).c_str(),
                    near.wine[i]);
    }
    return 0;
}
