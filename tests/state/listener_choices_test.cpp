// The listener's choices about other players as the mix takes them: settings by name,
// occlusions that lapse when the game stops repeating them, party membership.
#include "state/listener_choices.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

TEST(ListenerChoices, TheMixTakesEachPlayersChoicesByName) {
    const auto now = clock::Monotonic::now();
    state::ListenerChoices choices;
    state::set_player(choices, "Ana", {.volume = 0.5f, .muted = true});
    // One second old, so still in force at now; the time is passed in, which lets the test age an
    // entry without sleeping.
    state::set_occlusion(choices, "Bo", 0.8f, now - 1s);
    state::set_occlusion(choices, "Cy", 1.0f, now - 2s);  // not repeated for 2 s: lapsed
    state::set_party(choices, {"Bo", "Dee", "Bo"});
    EXPECT_EQ(state::mix_of(choices, "Ana", now), (state::PlayerMix{.volume = 0.5f, .muted = true}));
    EXPECT_EQ(state::mix_of(choices, "Bo", now), (state::PlayerMix{.occlusion = 0.8f, .party_member = true}));
    // Nothing has removed Cy's entry here: mix_of itself checks the age, so a lapsed occlusion has
    // no effect even before forget_lapsed runs.
    EXPECT_EQ(state::mix_of(choices, "Cy", now), state::PlayerMix{});
    EXPECT_EQ(state::mix_of(choices, "Dee", now), (state::PlayerMix{.party_member = true}));
    EXPECT_EQ(state::mix_of(choices, "ana", now), state::PlayerMix{}) << "names are exact";
    // The second Bo is dropped and the order of first mention kept.
    EXPECT_EQ(choices.party, (std::vector<std::string>{"Bo", "Dee"}));
}

TEST(ListenerChoices, LapsedOcclusionsGoAndSettingsStay) {
    const auto now = clock::Monotonic::now();
    state::ListenerChoices choices;
    state::set_player(choices, "Ana", {.volume = 2.0f});
    state::set_occlusion(choices, "Ana", 0.5f, now - 3s);
    state::set_occlusion(choices, "Bo", 0.5f, now - 3s);
    state::set_occlusion(choices, "Cy", 0.5f, now);
    state::forget_lapsed(choices, now);
    // Three entries become two: Bo had nothing but an occlusion 3 s old, Ana stays for her volume
    // and Cy for a fresh occlusion.
    ASSERT_EQ(choices.players.size(), 2u);
    EXPECT_EQ(choices.players.at("Ana").setting, (state::PlayerSetting{.volume = 2.0f}));
    // Ana's entry outlives her occlusion, so the lapsed part must be cleared inside it.
    EXPECT_FALSE(choices.players.at("Ana").occluded_at);
    EXPECT_TRUE(choices.players.at("Cy").occluded_at);
}

TEST(ListenerChoices, RangesOfVolumeAndOcclusion) {
    for (const float v : {0.0f, 1.0f, 2.0f}) EXPECT_TRUE(state::is_player_volume(v)) << v;
    // NaN compares false with both bounds, so a check that only rejects values below 0 or above 2
    // would let it through.
    for (const float v : {-0.01f, 2.01f, INFINITY, NAN}) EXPECT_FALSE(state::is_player_volume(v)) << v;
    for (const float v : {0.0f, 0.5f, 1.0f}) EXPECT_TRUE(state::is_occlusion(v)) << v;
    for (const float v : {-0.01f, 1.01f, -INFINITY, NAN}) EXPECT_FALSE(state::is_occlusion(v)) << v;
}

}  // namespace
}  // namespace orvin::test
