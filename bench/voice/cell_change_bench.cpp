// Players crossing a door together: BENCH_PAIRS (default 2) pairs of bridges in this process on
// one murmurd, the two of a pair standing side by side, each changing cell (in and out of the
// door) every BENCH_EVERY_MS (default 2000), the second BENCH_OFFSET_MS (default 250) after the
// first, for BENCH_SECONDS (default 60). For each server in BENCH_SERVERS (default "spatial kept
// default": the operator's ACL entry for temporary channels granted; the same with a player who
// stands still on each side of every door, so the squares never vanish; and murmurd's default
// ACL) it prints the messages murmurd counts per cell change, the share of changes the partner's
// /audio/speakers showed within 1 s, the longest a change took to show (a change never shown
// before the next counts as waiting until then), and the bridges' own figures of messages that
// waited for the budget. First it measures murmurd's rate limit itself: text messages sent in a
// burst and at steady intervals, and how many of them arrived.
#include "live_bench.hpp"
#include "support/mumble_user.hpp"
#include "support/murmur_server.hpp"
#include "support/session_bridge.hpp"

#include "transport/control_messages.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace test = orvin::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double setting(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atof(value) : fallback;
}

// `count` text messages from one plain client to another, `gap` apart after a rest long enough
// for murmurd's count to empty and `own_states` plugin-context changes at once; how many the
// other received.
int arrived(const test::MurmurServer& murmur, int count, std::chrono::milliseconds gap, int own_states = 0) {
    test::MumbleUser sender(murmur, {"probe-sender", "", std::nullopt});
    test::MumbleUser receiver(murmur, {"probe-receiver", "", std::nullopt});
    std::this_thread::sleep_for(7s);
    const std::uint32_t to = receiver.session();
    for (int i = 0; i < own_states; ++i) sender.send(orvin::transport::make_plugin_context_message(std::to_string(i)));
    std::jthread sending([&] {
        for (int i = 0; i < count; ++i) {
            sender.send(orvin::transport::make_text_message("probe", {.sessions = {to}}));
            std::this_thread::sleep_for(gap);
        }
    });
    int received = 0;
    receiver.wait_for(
        [&](const orvin::transport::ControlMessage& message) {
            received += std::holds_alternative<orvin::mumble_proto::TextMessage>(message) ? 1 : 0;
            return false;
        },
        gap * count + 1500ms);
    return received;
}

void measure_limit() {
    test::MurmurServer murmur;
    murmur.start();
    std::printf("murmurd's rate limit (default messageburst 5, messagelimit 1), text messages after login:\n");
    for (const auto& [count, gap] : {std::pair{10, 0ms}, {20, 1000ms}, {20, 990ms}, {20, 600ms}, {8, 2000ms}}) {
        std::printf("  %2d sent %4lld ms apart: %2d arrived\n", count, static_cast<long long>(gap.count()),
                    arrived(murmur, count, gap));
        std::fflush(stdout);
    }
    std::printf("  5 sent after 5 plugin-context UserStates: %d arrived\n", arrived(murmur, 5, 0ms, 5));
}

struct Change {
    std::size_t player = 0;
    std::string cell;
    Clock::time_point at;
};

struct Figures {
    int changes = 0;
    int within_second = 0;
    double longest = 0;
};

void door(const std::string& server, int pairs, std::chrono::milliseconds every, std::chrono::milliseconds offset,
          int seconds) {
    std::unique_ptr<test::MurmurServer> murmur;
    if (server != "default") {
        murmur = test::start_murmur_with_temporary_channels();
    } else {
        murmur = std::make_unique<test::MurmurServer>();
        murmur->start();
    }
    const std::vector<std::string> cells = {"Shop", "Street"};
    std::vector<std::unique_ptr<test::SessionBridge>> players;
    for (int i = 0; i < 2 * pairs; ++i) {
        players.push_back(std::make_unique<test::SessionBridge>("p" + std::to_string(i), murmur->port(),
                                                                murmur->cert_sha256()));
    }
    // Pairs five squares apart, out of each other's range; the two of a pair 100 units apart.
    const auto x_of = [](std::size_t i) {
        return 1000.0f + static_cast<float>(i / 2) * 5 * 2100.0f + static_cast<float>(i % 2) * 100;
    };
    for (std::size_t i = 0; i < players.size(); ++i) players[i]->position(x_of(i), 1000, cells[0]);
    std::vector<std::unique_ptr<test::SessionBridge>> keepers;  // they keep each door's squares
    for (std::size_t i = 0; server == "kept" && i < 2 * static_cast<std::size_t>(pairs); ++i) {
        keepers.push_back(std::make_unique<test::SessionBridge>("k" + std::to_string(i), murmur->port(),
                                                                murmur->cert_sha256()));
        keepers.back()->position(x_of(i / 2 * 2) + 50, 1000, cells[i % 2]);
    }
    std::this_thread::sleep_for(12s);  // in their squares, told each other all, budgets full again

    std::vector<std::uint64_t> sent_before;
    for (auto& p : players) sent_before.push_back(p->diag()["rate_limited_sent"].get<std::uint64_t>());
    std::vector<std::size_t> cell_of(players.size(), 0);
    std::vector<Clock::time_point> next(players.size());
    const auto started = Clock::now();
    for (std::size_t i = 0; i < players.size(); ++i) next[i] = started + (i % 2 == 1 ? offset : 0ms);
    std::vector<Change> waiting;
    Figures figures;
    const auto close = [&](const Change& change, Clock::time_point now, bool seen) {
        const double took = std::chrono::duration<double>(now - change.at).count();
        ++figures.changes;
        if (seen && took <= 1.0) ++figures.within_second;
        figures.longest = std::max(figures.longest, took);
    };
    const auto end = started + std::chrono::seconds(seconds);
    while (Clock::now() < end || !waiting.empty()) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < players.size() && now < end; ++i) {
            if (now < next[i]) continue;
            next[i] += every;
            // A change not yet seen is overtaken: it waited until now.
            std::erase_if(waiting, [&](const Change& c) { return c.player == i && (close(c, now, false), true); });
            cell_of[i] = 1 - cell_of[i];
            players[i]->position(x_of(i), 1000, cells[cell_of[i]]);
            waiting.push_back({i, cells[cell_of[i]], now});
        }
        std::erase_if(waiting, [&](const Change& change) {
            const auto known = players[change.player ^ 1]->bridge.state().cell_table->get();
            const auto it = known.find("p" + std::to_string(change.player));
            if (it != known.end() && it->second == change.cell) return close(change, Clock::now(), true), true;
            if (Clock::now() - change.at > 5s) return close(change, Clock::now(), false), true;
            return false;
        });
        std::this_thread::sleep_for(5ms);
    }
    double sent = 0, waited = 0, longest_wait = 0;
    bool budget_figures = false;
    for (std::size_t i = 0; i < players.size(); ++i) {
        const auto diag = players[i]->diag();
        sent += static_cast<double>(diag["rate_limited_sent"].get<std::uint64_t>() - sent_before[i]);
        if (diag.contains("rate_limited_waited")) {
            budget_figures = true;
            waited += diag["rate_limited_waited"].get<double>();
            longest_wait = std::max(longest_wait, diag["rate_limited_longest_wait_ms"].get<double>());
        }
    }
    std::printf("%-8s %d players, a change each %lld ms: %4.2f messages a change, %5.1f %% of %d changes seen "
                "within 1 s, longest %4.2f s",
                server.c_str(), 2 * pairs, static_cast<long long>(every.count()), sent / figures.changes,
                100.0 * figures.within_second / figures.changes, figures.changes, figures.longest);
    if (budget_figures) {
        std::printf("; budget: %.0f messages waited, longest %.0f ms", waited, longest_wait);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main() {
    const int seconds = orvin::bench::span_seconds(60);
    const int pairs = static_cast<int>(setting("BENCH_PAIRS", 2));
    const auto every = std::chrono::milliseconds(static_cast<int>(setting("BENCH_EVERY_MS", 2000)));
    const auto offset = std::chrono::milliseconds(static_cast<int>(setting("BENCH_OFFSET_MS", 250)));
    if (setting("BENCH_LIMIT", 1) != 0) measure_limit();
    for (const std::string& server : orvin::bench::list_setting<std::string>("BENCH_SERVERS", "spatial kept default")) {
        door(server, pairs, every, offset, seconds);
    }
    return 0;
}
