/*
 * Checks when a game's position report counts as in use, judged by its age, the chosen source and
 * its presence, and that source names match exactly in both directions.
 */
#include "state/game_positions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvin::state {
namespace {

TEST(GamePositions, AReportPlacesPlayersForTwoSecondsAndOnlyWhenTheGameIsChosen) {
    auto report = std::make_shared<GameReport>();
    report->received = clock::Monotonic::now();
    const auto at = [&](std::chrono::milliseconds later) { return report->received + later; };
    const GamePositions game{PositionSource::game, report};
    EXPECT_TRUE(game_in_use(game, at(std::chrono::milliseconds(1999))));
    // The window is half open: 1999 ms still counts, 2000 ms no longer does.
    EXPECT_FALSE(game_in_use(game, at(std::chrono::milliseconds(2000))));
    EXPECT_FALSE(game_in_use({PositionSource::speaker, report}, at(std::chrono::milliseconds(0))));
    // Game chosen but no report yet: the answer is no, without a report to read.
    EXPECT_FALSE(game_in_use({PositionSource::game, nullptr}, at(std::chrono::milliseconds(0))));
}

TEST(GamePositions, SourcesAreNamedAsTheRoutesSpellThem) {
    EXPECT_EQ(position_source_named("game"), PositionSource::game);
    EXPECT_EQ(position_source_named("speaker"), PositionSource::speaker);
    EXPECT_EQ(position_source_named("Game"), std::nullopt);
    EXPECT_EQ(position_source_name(PositionSource::game), "game");
}

}  // namespace
}  // namespace orvin::state
