// The loss the encoder's redundancy is set for, from the two directions' running totals.
#include "transport/loss_estimate.hpp"

#include <gtest/gtest.h>

namespace orvin::transport {
namespace {

// Totals that grow by `good` and `lost` datagrams a report.
struct Counter {
    CryptCounts totals;
    CryptCounts next(std::uint32_t good, std::uint32_t lost, std::uint32_t late = 0) {
        totals.good += good;
        totals.lost += lost;
        totals.late += late;
        return totals;
    }
};

TEST(LossEstimate, SumsBothDirectionsWithinItsRange) {
    struct Case {
        const char* name;
        std::uint32_t up_good, up_lost, up_late, down_good, down_lost;
        std::uint32_t percent;
    };
    const Case cases[] = {
        {"a clean path still gets the least", 500, 0, 0, 500, 0, least_expected_loss},
        {"10 % of ours lost on the way up", 450, 50, 0, 500, 0, 10},
        {"late ones are lost to the listener", 450, 25, 25, 500, 0, 10},
        {"8 % each way", 460, 40, 0, 460, 40, 16},
        {"more than the most", 300, 200, 0, 500, 0, most_expected_loss},
        {"too few packets say nothing", 10, 20, 0, 10, 20, least_expected_loss},
    };
    for (const auto& c : cases) {
        LossEstimate estimate;
        Counter up, down;
        estimate.report(up.next(0, 0), down.next(0, 0));
        estimate.report(up.next(c.up_good, c.up_lost, c.up_late), down.next(c.down_good, c.down_lost));
        EXPECT_EQ(estimate.expected_percent(), c.percent) << c.name;
    }
}

TEST(LossEstimate, OldLossFadesAndAFreshCryptStateStartsAgain) {
    LossEstimate estimate;
    Counter up, down;
    estimate.report(up.next(400, 100), down.next(500, 0));
    EXPECT_EQ(estimate.expected_percent(), 20u);
    int reports = 0;
    while (estimate.expected_percent() > least_expected_loss && reports < 100) {
        estimate.report(up.next(500, 0), down.next(500, 0));
        ++reports;
    }
    EXPECT_GE(reports, 2) << "one clean report does not wipe out the loss before it";
    EXPECT_LE(reports, 12) << "a minute later it is gone";

    // Totals that went back are a new crypt state's, counted from zero: no wrap-around loss.
    estimate.report(CryptCounts{100, 0, 0}, CryptCounts{100, 0, 0});
    EXPECT_EQ(estimate.expected_percent(), least_expected_loss);
}

}  // namespace
}  // namespace orvin::transport
