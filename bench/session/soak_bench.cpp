// A long evening in a few minutes: a bridge with its microphone open on a virtual device goes
// through BENCH_SOAK_ROUNDS (default 100) server losses and refusals against a real murmurd:
// kills without warning, orderly stops, and logins refused because another client holds the
// name. Prints the process's resident memory, thread count and CPU time before and after
// (flat is the goal), the voice tasks still running, and the reconnect times (each should be
// within the 5 s retry delay plus a second).
#include "common/log.hpp"
#include "mumble_client/outbound_tasks.hpp"
#include "support/audio_bridge.hpp"
#include "support/mumble_peers.hpp"
#include "support/process_figures.hpp"
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"
#include "capture/encoder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using orvin::test::eventually;

int rounds_from_env() {
    const char* value = std::getenv("BENCH_SOAK_ROUNDS");
    return value != nullptr ? std::max(1, std::atoi(value)) : 100;
}

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

void print_figures(const char* when) {
    std::printf("%-7s resident %s, %zu threads, %.2f CPU s, %zu voice senders, %zu encoders\n", when,
                orvin::test::resident_memory().c_str(), thread_count(), orvin::test::cpu_seconds(),
                orvin::mumble_client::running_voice_senders(), orvin::voice::running_encoders());
}

}  // namespace

int main() {
    const int rounds = rounds_from_env();
    orvin::log::init(std::getenv("BENCH_LOG") ? std::getenv("BENCH_LOG") : "off", "never");

    orvin::test::PulseServer pulse{{"Orvin Speakers"}};  // its monitor is the open microphone
    orvin::test::MurmurServer murmur;
    murmur.start();
    orvin::test::MicBridge soak("soak", murmur);
    const auto connected = [&] { return soak.bridge.state().stats->mumble_connected.get(); };
    if (!eventually(connected, 15s)) {
        std::fprintf(stderr, "the bridge never connected\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);
    print_figures("before");

    std::vector<double> reconnect_seconds;
    for (int round = 0; round < rounds; ++round) {
        switch (round % 3) {
            case 0: murmur.kill_hard(); break;
            case 1: murmur.stop(); break;
            default: break;  // the server stays; another client takes the name below
        }
        if (round % 3 != 2) {
            eventually([&] { return !connected(); }, 5s);
            murmur.restart();
        } else {
            murmur.kill_hard();
            eventually([&] { return !connected(); }, 5s);
            murmur.restart();
            // Refused logins until the holder lets go of the name; when the bridge was back first
            // the holder is refused instead, and the round is a plain restart.
            try {
                const orvin::test::NameHolder holder(murmur, "soak");
                std::this_thread::sleep_for(6s);
            } catch (const std::exception&) {
            }
        }
        const auto back = std::chrono::steady_clock::now();
        const bool ok = eventually(connected, 15s);
        reconnect_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
        if (!ok) std::printf("round %d: no reconnect within 15 s\n", round);
    }
    std::this_thread::sleep_for(2s);
    print_figures("after");

    std::sort(reconnect_seconds.begin(), reconnect_seconds.end());
    const auto at = [&](double q) { return reconnect_seconds[static_cast<std::size_t>(q * (reconnect_seconds.size() - 1))]; };
    std::printf("reconnects: %zu, min %.2f s, median %.2f s, max %.2f s, over 6 s: %zu\n", reconnect_seconds.size(),
                reconnect_seconds.front(), at(0.5), reconnect_seconds.back(),
                static_cast<std::size_t>(std::count_if(reconnect_seconds.begin(), reconnect_seconds.end(),
                                                       [](double s) { return s > 6.0; })));
    return 0;
}
