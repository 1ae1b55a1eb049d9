#pragma once
// Figures of one UDP voice path, shared by its tasks, the voice sender, the keep-alive and the
// diagnostics. Every field is atomic on its own.
#include <atomic>
#include <cstdint>

namespace orvin::state {

inline constexpr std::uint64_t udp_activity_window_ms = 10'000;

struct UdpLinkStats {
    std::atomic<std::uint64_t> last_pong_ms{0};
    std::atomic<std::uint64_t> udp_ping_ms{0};
    std::atomic<std::uint32_t> udp_packets_sent{0};
    std::atomic<std::uint32_t> udp_packets_recv{0};
    std::atomic<std::uint32_t> udp_good{0};
    std::atomic<std::uint32_t> udp_late{0};
    std::atomic<std::uint32_t> udp_lost{0};
    std::atomic<std::uint32_t> udp_transport_flips{0};
    std::atomic<bool> confirmed{false};
    std::atomic<bool> last_active{false};
};

// Whether voice may go by UDP now: confirmed, and a reply less than 10 s old. Every evaluation
// that disagrees with the previous one counts a flip.
inline bool udp_active(UdpLinkStats& stats, std::uint64_t now_ms) {
    const std::uint64_t last = stats.last_pong_ms.load();
    const std::uint64_t since = now_ms > last ? now_ms - last : 0;
    const bool active = stats.confirmed.load() && since < udp_activity_window_ms;
    if (stats.last_active.exchange(active) != active) stats.udp_transport_flips.fetch_add(1);
    return active;
}

}  // namespace orvin::state
