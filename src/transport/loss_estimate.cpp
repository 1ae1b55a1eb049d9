/*
 * Estimates expected packet loss from two running totals, one per direction. Each report feeds
 * both directions, which turn totals into faded sums; expected_percent then adds their loss shares
 * and clamps the result.
 */
#include "transport/loss_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvin::transport {
namespace {

constexpr double fading = 0.7;
constexpr double fewest_packets = 50;

}  // namespace

void LossEstimate::Direction::add(CryptCounts now) {
    const std::optional<CryptCounts> before = std::exchange(last_, now);
    // Fading comes before adding, so the newest report counts in full.
    packets_ *= fading;
    lost_ *= fading;
    // A counter that went back belongs to a fresh crypt state: the new totals start from zero.
    const CryptCounts base = before && before->good <= now.good && before->late <= now.late && before->lost <= now.lost
                                 ? *before
                                 : CryptCounts{};
    // Growing from 100 good to 190 good and 10 lost adds 100 packets, 10 of them missed.
    const double missed = static_cast<double>(now.late - base.late) + static_cast<double>(now.lost - base.lost);
    packets_ += static_cast<double>(now.good - base.good) + missed;
    lost_ += missed;
}

std::optional<double> LossEstimate::Direction::loss() const {
    // Also keeps the division below away from zero.
    if (packets_ < fewest_packets) return std::nullopt;
    return lost_ / packets_;
}

void LossEstimate::report(CryptCounts server_received, CryptCounts we_received) {
    upstream_.add(server_received);
    downstream_.add(we_received);
}

std::uint32_t LossEstimate::expected_percent() const {
    // A direction without a verdict counts as no loss; with neither, the clamp yields 6.
    const double share = upstream_.loss().value_or(0.0) + downstream_.loss().value_or(0.0);
    const double percent = std::round(100.0 * share);
    return static_cast<std::uint32_t>(
        std::clamp(percent, double{least_expected_loss}, double{most_expected_loss}));
}

}  // namespace orvin::transport
