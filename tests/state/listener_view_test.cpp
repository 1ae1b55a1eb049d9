// Where others stand as the listener sees them, and which cells silence a speaker.
#include "state/listener_view.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace orvin::state {
namespace {

// At angle 0 the listener faces +y with +x on the right, and a growing angle turns the facing
// towards +x. Directions are in degrees, positive to the right, with straight behind fixed at
// +180.
TEST(ListenerView, DistanceAndDirectionFollowTheListenersFacing) {
    constexpr float quarter = std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        ListenerPosition listener;
        double x, y, z;
        double distance;
        std::optional<double> direction;
    };
    // In the "elsewhere" row the offset is 3 right and 4 ahead, so the distance is 5 and the
    // direction atan2(3, 4), about 36.87. Height adds to the distance only: 3 ahead and 4 up is
    // also 5, still at 0 degrees.
    const Case cases[] = {
        {"ahead", {true, 0, 0, 0, 0}, 0, 10, 0, 10, 0.0},
        {"right", {true, 0, 0, 0, 0}, 10, 0, 0, 10, 90.0},
        {"left", {true, 0, 0, 0, 0}, -10, 0, 0, 10, -90.0},
        {"behind is +180, never -180", {true, 0, 0, 0, 0}, 0, -10, 0, 10, 180.0},
        {"turned a quarter, +x is ahead", {true, 0, 0, 0, quarter}, 10, 0, 0, 10, 0.0},
        {"turned a quarter, +y is left", {true, 0, 0, 0, quarter}, 0, 10, 0, 10, -90.0},
        {"listener elsewhere, ahead right", {true, 100, 50, 0, 0}, 103, 54, 0, 5, 36.8698976},
        {"straight above has no direction", {true, 0, 0, 0, 0}, 0, 0, 7, 7, std::nullopt},
        {"height counts in the distance", {true, 0, 0, 1, 0}, 0, 3, 5, 5, 0.0},
    };
    for (const auto& c : cases) {
        const ListenerView view = view_from(c.listener, c.x, c.y, c.z);
        EXPECT_NEAR(view.distance, c.distance, 1e-4) << c.name;
        const auto direction = direction_degrees(view);
        // Stops the test on a mismatch, so the expected direction is read below only when it
        // exists.
        ASSERT_EQ(direction.has_value(), c.direction.has_value()) << c.name;
        if (direction) {
            EXPECT_NEAR(*direction, *c.direction, 1e-4) << c.name;
        }
    }
}

// A missing cell and the text "unknown" both leave the speaker audible, on either side. Names are
// compared exactly, so "a" and "A" are different cells.
TEST(CellGate, OnlyTwoKnownDifferentCellsSilence) {
    struct Case {
        std::optional<std::string> speaker;
        std::string own;
        bool silenced;
    };
    const Case cases[] = {{"B", "A", true},       {"A", "A", false},         {"unknown", "A", false},
                          {std::nullopt, "A", false}, {"B", "unknown", false}, {"a", "A", true}};
    for (const auto& c : cases) EXPECT_EQ(in_other_cell(c.speaker, c.own), c.silenced) << c.speaker.value_or("-") << c.own;
}

}  // namespace
}  // namespace orvin::state
