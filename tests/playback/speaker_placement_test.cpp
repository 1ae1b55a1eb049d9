// Where a speaker is heard from, by the speaker's own claims or by the game's report, and when
// its claims count as disagreeing with the game: pure logic on a clock the test moves.
#include "playback/speaker_placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace orvin::voice {
namespace {
using namespace std::chrono_literals;

const clock::Monotonic::time_point start = clock::Monotonic::now();

struct Claimant {
    std::optional<transport::VoicePosition> position = transport::VoicePosition{0, 50, 0};
    std::optional<std::string> cell = std::string("Inn");
    SpeakerClaims claims() const { return {position, cell}; }
};

TEST(SpeakerPlacement, WhoPlacesTheSpeakerByStreamChoiceAndListing) {
    const Claimant claimant;
    const state::GamePlace far{0, 28000, 0, "Inn"};
    struct Case {
        const char* name;
        VoiceStream stream;
        GameSight sight;
        bool heard;
        std::optional<float> y;  // where it is heard along y
        state::PositionSource source;
    };
    const Case cases[] = {
        {"speaker chosen or no fresh report", VoiceStream::positional, {false, &far}, true, 50.0f,
         state::PositionSource::speaker},
        {"the game lists it", VoiceStream::positional, {true, &far}, true, 28000.0f, state::PositionSource::game},
        {"the game does not list it", VoiceStream::positional, {true, nullptr}, false, std::nullopt,
         state::PositionSource::game},
        {"party voice, listed", VoiceStream::party, {true, &far}, true, 50.0f, state::PositionSource::speaker},
        {"party voice, unlisted", VoiceStream::party, {true, nullptr}, true, 50.0f, state::PositionSource::speaker},
    };
    for (const Case& c : cases) {
        SpeakerPlacement placement;
        const Placement placed = placement.place(c.stream, claimant.claims(), c.sight, start);
        EXPECT_EQ(placed.heard, c.heard) << c.name;
        EXPECT_EQ(placed.source, c.source) << c.name;
        EXPECT_EQ(placed.position ? std::optional<float>(placed.position->y) : std::nullopt, c.y) << c.name;
        const Placement shown = placement.placed(c.stream, claimant.claims(), c.sight);
        EXPECT_EQ(std::tuple(shown.heard, shown.source), std::tuple(placed.heard, placed.source)) << c.name;
    }
}

TEST(SpeakerPlacement, FollowsTheGameSmoothlyBetweenReportsAndJumpsOnATeleportOrANewCell) {
    const Claimant claimant;
    SpeakerPlacement placement;
    state::GamePlace place{0, 0, 0, "Inn"};
    const auto y_at = [&](clock::Monotonic::time_point now) {
        return placement.place(VoiceStream::positional, claimant.claims(), {true, &place}, now).position->y;
    };
    EXPECT_EQ(y_at(start), 0.0f) << "heard where the game first places it";
    place.y = 100;  // the next report: 100 units on
    const float after_10ms = y_at(start + 10ms);
    EXPECT_GT(after_10ms, 0.0f);
    EXPECT_LT(after_10ms, 20.0f) << "a step of a report is spread over the passes";
    float y = after_10ms;
    for (int pass = 2; pass <= 50; ++pass) {
        const float next = y_at(start + pass * 10ms);
        EXPECT_GE(next, y) << pass;
        y = next;
    }
    EXPECT_NEAR(y, 100.0f, 0.5f) << "there after half a second";
    EXPECT_EQ(placement.placed(VoiceStream::positional, claimant.claims(), {true, &place}).position->y, y)
        << "the figures show where the last pass left it";

    place.y = 100 + game_snap_distance + 1;
    EXPECT_EQ(y_at(start + 510ms), place.y) << "a teleport is followed at once";
    place.cell = "Cellar";
    place.y += 10;
    EXPECT_EQ(y_at(start + 520ms), place.y) << "so is another cell";
    EXPECT_EQ(placement.place(VoiceStream::positional, claimant.claims(), {true, &place}, start + 530ms).cell,
              std::optional<std::string_view>("Cellar"));
}

TEST(SpeakerPlacement, BackToTheGameAfterAStaleSpellStartsWhereTheGameThenSays) {
    const Claimant claimant;
    SpeakerPlacement placement;
    state::GamePlace place{0, 0, 0, "Inn"};
    placement.place(VoiceStream::positional, claimant.claims(), {true, &place}, start);
    EXPECT_EQ(placement.place(VoiceStream::positional, claimant.claims(), {false, &place}, start + 3s).position->y, 50.0f)
        << "stale: its own claim";
    place.y = 500;
    EXPECT_EQ(placement.place(VoiceStream::positional, claimant.claims(), {true, &place}, start + 4s).position->y, 500.0f);
}

TEST(MismatchWatch, ClaimsAwayFromTheGameForMoreThanTwoSecondsAreFlagged) {
    struct Case {
        const char* name;
        transport::VoicePosition claimed;
        const char* claimed_cell;
        bool flagged;
    };
    const state::GamePlace place{1000, 0, 0, "Inn"};
    const Case cases[] = {
        {"within the tolerance", {1000, claim_tolerance, 0}, "Inn", false},
        {"beyond it", {1000, claim_tolerance + 1, 0}, "Inn", true},
        {"in another cell", {1000, 0, 0}, "Cellar", true},
        {"far off", {0, 0, 0}, "Inn", true},
    };
    for (const Case& c : cases) {
        const std::optional<transport::VoicePosition> position = c.claimed;
        const std::optional<std::string> cell = std::string(c.claimed_cell);
        MismatchWatch watch;
        for (int packet = 0; packet <= 250; ++packet) watch.note({position, cell}, &place, start + packet * 10ms);
        EXPECT_FALSE(watch.flagged(start + 2s)) << c.name << ": not for two seconds yet";
        EXPECT_EQ(watch.flagged(start + 2500ms), c.flagged) << c.name;
        watch.note({position, std::optional<std::string>("Inn")}, nullptr, start + 2600ms);
        EXPECT_FALSE(watch.flagged(start + 2700ms)) << c.name << ": nothing to disagree with once unlisted";
    }
}

TEST(MismatchWatch, AnAgreeingClaimBetweenStartsTheSpellAgain) {
    const state::GamePlace place{0, 0, 0, "Inn"};
    const std::optional<std::string> cell = std::string("Inn");
    const std::optional<transport::VoicePosition> away = transport::VoicePosition{0, 5000, 0};
    const std::optional<transport::VoicePosition> here = transport::VoicePosition{0, 10, 0};
    MismatchWatch watch;
    watch.note({away, cell}, &place, start);
    watch.note({here, cell}, &place, start + 1500ms);
    watch.note({away, cell}, &place, start + 1600ms);
    EXPECT_FALSE(watch.flagged(start + 3s));
    EXPECT_TRUE(watch.flagged(start + 3700ms));
}

}  // namespace
}  // namespace orvin::voice
