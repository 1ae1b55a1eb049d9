#include "common/peer_lines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

namespace orvin {
namespace {

TEST(PeerLines, TheFirstIsToldAtOnceThenOneLineEveryTenSecondsWithTheCountSince) {
    PeerLines faults;
    const auto start = clock::Monotonic::now();
    std::vector<std::pair<double, std::uint64_t>> lines;  // seconds after the start, faults told
    // A hundred a second for a minute.
    for (int i = 0; i < 6000; ++i) {
        const auto at = start + std::chrono::milliseconds(10 * i);
        if (const auto told = faults.note(at)) lines.emplace_back(0.01 * i, *told);
    }
    const std::vector<std::pair<double, std::uint64_t>> expected{{0, 1}, {10, 1000}, {20, 1000}, {30, 1000},
                                                                 {40, 1000}, {50, 1000}};
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NEAR(lines[i].first, expected[i].first, 1e-9) << i;
        EXPECT_EQ(lines[i].second, expected[i].second) << i;
    }
    EXPECT_EQ(faults.total(), 6000u);
    // After a quiet spell the next fault is told at once, with the ones not told before it.
    EXPECT_EQ(faults.note(start + std::chrono::seconds(75)), 1000u);
}

}  // namespace
}  // namespace orvin
