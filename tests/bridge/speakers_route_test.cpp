// The players around the listener as the game's UI and the status page read them.
#include "bridge/speakers_route.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"
#include "playback/mixer.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {

// A speaker as the receive path leaves it, with its last voice a second ago.
voice::SpeakerState heard_speaker(std::optional<transport::VoicePosition> position, std::size_t samples,
                                  std::optional<std::string> cell = std::nullopt, std::optional<float> range = std::nullopt) {
    voice::SpeakerState speaker;
    speaker.position = position;
    speaker.cell = std::move(cell);
    speaker.range = range;
    // The sample count shows up as buffered_ms at 48 samples per millisecond: 4800 give 100.0 and
    // 960 give 20.0.
    speaker.buffer.push(std::vector<std::int16_t>(samples, 1000));
    // Well past the 200 ms that count as talking, so the expected "talking":false does not depend
    // on how fast the test runs.
    speaker.last_voice = clock::Monotonic::now() - std::chrono::seconds(1);
    return speaker;
}

TEST(SpeakersRoute, ListsTheRosterAndTheHeardSpeakersAsTheListenerSeesThem) {
    TestBridge bridge("me");
    state::BridgeState& state = bridge.state();
    state.stats->mumble_connected.set(true);
    state.listener_position->set({true, 0, 0, 0, 0});
    state.own_cell->set("Tavern");
    // Session 1 has the bridge's own user name and is missing from the expected list: the listener
    // is not shown among the speakers.
    state.roster->set({{1, "me"}, {2, "ana"}, {3, "bo"}, {4, "cy"}});
    state.source_ranges->set({{"ana", 400.0f}});
    state.cell_table->set({{"ana", "Tavern"}, {"bo", "Cellar"}});
    state.listener_choices->with([](state::ListenerChoices& choices) {
        state::set_player(choices, "ana", {.volume = 0.5f});
        // bo is silent for two reasons, this mute and a cell other than the listener's, so his
        // zero gains do not tell which one took effect.
        state::set_player(choices, "bo", {.muted = true});
        state::set_occlusion(choices, "cy", 0.75f, clock::Monotonic::now());
        state::set_party(choices, {"cy"});
    });
    // Built on the state's own listener position and cell, so the gains are worked out for the
    // same listener that the route reports.
    auto mixer = std::make_shared<voice::Mixer>(state.listener_position, state.own_cell);
    mixer->speakers().with([](voice::SpeakerTable& speakers) {
        // Straight ahead at yaw 0, since +y is direction 0. A centred voice gets about 0.7071 per
        // ear, and ana's volume of 0.5 makes that 0.35355. At 250 of her range of 400, distance
        // takes nothing off.
        speakers.emplace(2, heard_speaker(transport::VoicePosition{0, 250, 0}, 4800, "Tavern", 400.0f));
        // The distance is sqrt(30² + 40²) = 50. The direction is atan2(x, y) = atan2(-30, -40),
        // about -143.13 degrees: behind the listener and to the left, as negative angles are on
        // the left.
        speakers.emplace(3, heard_speaker(transport::VoicePosition{-30, -40, 0}, 960, "Cellar"));
        // Without a position there is nothing to pan or fade, so both gains are expected as 1.0.
        // cy, who has no entry in this table at all, gets null gains instead.
        speakers.emplace(9, heard_speaker(std::nullopt, 0));  // heard, not yet in the roster
    });
    // cy's client sent nothing the decoder could read, twice, and an announcement that does not
    // parse: no figures, and its three faults shown.
    for (int fault = 0; fault < 2; ++fault) mixer->note_peer_fault(4, clock::Monotonic::now());
    state.refused_announcements->set({.by_session = {{4, 1}}, .total = 1});
    // This links the mixer to the bridge; the heard speakers reach the route through it.
    state.stats->mixer.set(mixer);

    HttpClient client(bridge.port());
    // The whole body is compared as text, so member order and number formatting count too, down to
    // the last digit in which ana's two gains differ. Speakers come in session order, with roster
    // and heard ones merged: 2, 3, 4, 9.
    EXPECT_EQ(client.get("/audio/speakers").body,
              R"({"listener":{"x":0.0,"y":0.0,"z":0.0,"yaw":0.0},"cell":"Tavern","speakers":[)"
              R"({"session":2,"name":"ana","cell":"Tavern","voice_range":400.0,"position":{"x":0.0,"y":250.0,"z":0.0},)"
              R"("distance":250.0,"direction_deg":0.0,"other_cell":false,"talking":false,"gain_left":0.35355338,)"
              R"("gain_right":0.3535534,"buffered_ms":100.0,"underruns":0,"priming":true,)"
              R"("volume":0.5,"muted":false,"occlusion":0.0,"party_member":false,)" R"("position_source":"speaker","position_mismatch":false,"peer_faults":0},)"
              R"({"session":3,"name":"bo","cell":"Cellar","voice_range":null,"position":{"x":-30.0,"y":-40.0,"z":0.0},)"
              R"("distance":50.0,"direction_deg":-143.1301,"other_cell":true,"talking":false,"gain_left":0.0,)"
              R"("gain_right":0.0,"buffered_ms":20.0,"underruns":0,"priming":true,)"
              R"("volume":1.0,"muted":true,"occlusion":0.0,"party_member":false,)" R"("position_source":"speaker","position_mismatch":false,"peer_faults":0},)"
              R"({"session":4,"name":"cy","cell":null,"voice_range":null,"position":null,"distance":null,)"
              R"("direction_deg":null,"other_cell":false,"talking":false,"gain_left":null,"gain_right":null,)"
              R"("buffered_ms":0.0,"underruns":0,"priming":false,)"
              R"("volume":1.0,"muted":false,"occlusion":0.75,"party_member":true,)" R"("position_source":"speaker","position_mismatch":false,"peer_faults":3},)"
              R"({"session":9,"name":null,"cell":null,"voice_range":null,"position":null,"distance":null,)"
              R"("direction_deg":null,"other_cell":false,"talking":false,"gain_left":1.0,"gain_right":1.0,)"
              R"("buffered_ms":0.0,"underruns":0,"priming":true,)"
              R"("volume":1.0,"muted":false,"occlusion":0.0,"party_member":false,)" R"("position_source":"speaker","position_mismatch":false,"peer_faults":0}]})");
}

TEST(SpeakersRoute, NobodyIsListedWhileNotConnected) {
    TestBridge bridge("me");
    // The roster is filled but mumble_connected is never set, so the empty list comes from the
    // missing connection and not from a lack of players.
    bridge.state().roster->set({{2, "ana"}});
    HttpClient client(bridge.port());
    EXPECT_EQ(client.get("/audio/speakers").body, R"({"listener":null,"cell":"unknown","speakers":[]})");
}

TEST(SpeakersRoute, TalkingMeansVoiceWithinTheLast200Ms) {
    struct Case {
        // Age of the last voice in milliseconds; nullopt stands for a speaker with no voice so
        // far, who must not count as talking.
        std::optional<std::uint64_t> age;
        bool talking;
    };
    // The limit is inclusive: 200 still talks and 201 does not. Ages are put straight into a
    // snapshot because a real clock could not hit that edge reliably.
    for (const Case c : {Case{0, true}, Case{200, true}, Case{201, false}, Case{std::nullopt, false}}) {
        bridge::SpeakersSnapshot snapshot;
        // Needed for the speaker to be listed, as nobody is while the bridge is not connected.
        snapshot.connected = true;
        snapshot.own_cell = "unknown";
        state::SpeakerFigures figures;
        figures.session = 5;
        figures.voice_age_ms = c.age;
        snapshot.figures.push_back(figures);
        const std::string json = bridge::speakers_json(snapshot);
        // Searching the whole text is enough, because the snapshot holds a single speaker and so a
        // single "talking" member.
        EXPECT_NE(json.find(c.talking ? R"("talking":true)" : R"("talking":false)"), std::string::npos)
            << c.age.value_or(0) << ": " << json;
    }
}

}  // namespace
}  // namespace orvin::test
