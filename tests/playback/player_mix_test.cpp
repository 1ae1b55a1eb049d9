// Each listener's own mix, between bridges on one murmurd and one isolated PulseAudio daemon:
// one player's volume and mute leave the other alone, the game's occlusion lowers and muffles a
// player and lapses when the game stops repeating it, and party voice crosses any distance and
// any cell centred over the radio, to the party's members and nobody else (another bridge, a
// plain client on the server, the real Mumble client). Positions from the game: a speaker is heard
// where the game's report places it, whatever its packets claim, one the report does not list is
// not heard until the report goes stale, and a client that floods undecodable or unreadable voice is
// counted packet by packet in a few log lines.
#include "support/audio_bridge.hpp"
#include "support/game_feed.hpp"
#include "support/log_capture.hpp"
#include "support/mumble_user.hpp"
#include "support/pulse_server.hpp"
#include "support/real_mumble_client.hpp"
#include "support/stereo_recorder.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

double db(double ratio) { return 20.0 * std::log10(ratio); }

struct Player : AudioBridge {
    using AudioBridge::AudioBridge;
    void stand(float x, float y, const char* cell) {
        client.post_json("/pos", R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                                     R"(,"z":0,"yaw":0,"cell_id":")" + cell + "\"}");
    }
    // A talker's microphone chain would work on the test tones as on noise; the mix is what is
    // measured here.
    void talk_raw() {
        client.post_json("/audio/processing",
                         R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
    }
    void post(const char* path, const std::string& body) { client.post_json(path, body); }
};

// Sink 0 is the listener's speakers (every bridge's default output, where only the listener's
// gate is open); the others are microphones and more speakers, chosen by name.
struct Rig {
    explicit Rig(const std::vector<std::string>& descriptions) : pulse(descriptions) { murmur.start(); }
    PulseServer pulse;
    std::shared_ptr<voice::AudioContext> context = *voice::AudioContext::create("orvin-test");
    std::vector<voice::AudioDevice> sinks = *context->devices(voice::DeviceKind::output);
    std::vector<voice::AudioDevice> monitors = *context->devices(voice::DeviceKind::input);
    MurmurServer murmur;
};

TEST(PlayerMix, VolumeMuteAndOcclusionTouchOnlyTheirPlayer) {
    Rig rig({"Listener Speakers", "Ana Mic", "Bo Mic"});
    constexpr double ana_hz = 2500.0, bo_hz = 440.0;
    ToneSource ana_voice(*rig.context, rig.sinks[1], ana_hz);
    ToneSource bo_voice(*rig.context, rig.sinks[2], bo_hz);
    StereoRecorder ears(*rig.context, rig.monitors[0]);
    Player ana("ana", rig.murmur), bo("bo", rig.murmur), cy("cy", rig.murmur);
    for (auto [talker, mic] : {std::pair{&ana, "Ana Mic"}, std::pair{&bo, "Bo Mic"}}) {
        ASSERT_TRUE(talker->capture_runs());
        ASSERT_TRUE(eventually([&] { return select_device(talker->client, "input", mic); })) << mic;
        talker->talk_raw();
        talker->post("/audio/settings", R"({"mute_input":false})");
    }
    cy.post("/audio/settings", R"({"output_gate_open":true})");
    cy.stand(0, 0, "Inn");
    ana.stand(0, 150, "Inn");  // both ahead of the listener
    bo.stand(0, 150, "Inn");
    const auto heard = [&] { return ears.tones({ana_hz, bo_hz}, 1500ms); };
    ASSERT_TRUE(eventually([&] { const auto t = ears.tones({ana_hz, bo_hz}, 300ms); return t[0].left > 0.02 && t[1].left > 0.02; }, 20s));
    const auto before = heard();

    cy.post("/audio/player", R"({"name":"ana","volume":0.5})");
    std::this_thread::sleep_for(300ms);
    const auto halved = heard();
    EXPECT_NEAR(db(halved[0].left / before[0].left), -6.02, 0.5);
    EXPECT_NEAR(db(halved[0].right / before[0].right), -6.02, 0.5);
    EXPECT_NEAR(db(halved[1].left / before[1].left), 0.0, 0.5) << "bo unchanged";

    cy.post("/audio/player", R"({"name":"ana","volume":1,"muted":true})");
    std::this_thread::sleep_for(300ms);
    const auto muted = heard();
    EXPECT_LT(db(muted[0].left / before[0].left), -40.0);
    EXPECT_NEAR(db(muted[1].left / before[1].left), 0.0, 0.5) << "bo unchanged";

    cy.post("/audio/player", R"({"name":"ana","muted":false})");
    // The game keeps telling that a wall stands between cy and ana, on a connection of its own
    // (a client is not shared between threads), until it is told to stop, also by a failure.
    std::jthread game([port = cy.bridge.port()](std::stop_token walled) {
        HttpClient game_client(port);
        while (!walled.stop_requested()) {
            game_client.post_json("/audio/occlusion", R"({"players":{"ana":1}})");
            std::this_thread::sleep_for(500ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    const auto behind_wall = heard();
    EXPECT_LT(db(behind_wall[0].left / before[0].left), -20.0) << "ana's 2.5 kHz, muffled and lowered";
    EXPECT_NEAR(db(behind_wall[1].left / before[1].left), 0.0, 0.5) << "bo unchanged";
    const auto speakers = nlohmann::json::parse(cy.client.get("/audio/speakers").body)["speakers"];
    for (const auto& speaker : speakers) {
        if (speaker["name"] == "ana") {
            EXPECT_EQ(speaker["occlusion"], 1.0);
        }
    }
    game.request_stop();
    game.join();
    std::this_thread::sleep_for(2500ms);  // the last report lapses after 2 s
    const auto after_wall = heard();
    EXPECT_NEAR(db(after_wall[0].left / before[0].left), 0.0, 1.0);
}

TEST(PartyVoice, ReachesTheMembersAnywhereCentredOverTheRadioAndNobodyElse) {
    Rig rig({"Bo Speakers", "Ana Mic", "Cy Speakers", "Client Speakers", "Client Mic"});
    // A low and a high tone: the radio keeps the one and all but drops the other.
    constexpr double low_hz = 1000.0, high_hz = 6000.0;
    ToneSource low(*rig.context, rig.sinks[1], low_hz);
    ToneSource high(*rig.context, rig.sinks[1], high_hz);
    StereoRecorder bo_ears(*rig.context, rig.monitors[0]);
    StereoRecorder cy_ears(*rig.context, rig.monitors[2]);
    StereoRecorder client_ears(*rig.context, rig.monitors[3]);
    Player ana("ana", rig.murmur), bo("bo", rig.murmur), cy("cy", rig.murmur);
    const VirtualDisplay display;
    // Push-to-talk, never pressed: it only listens.
    const RealMumbleClient dave(rig.murmur, display, {"dave", "sink4.monitor", "sink3", {{"audio", {{"transmit", "2"}}}}});
    // A plain client that never pings: murmurd lets it stay for 30 s, time enough from here.
    MumbleUser tap(rig.murmur, {"tap", "", std::nullopt});
    ASSERT_TRUE(ana.capture_runs());
    ASSERT_TRUE(eventually([&] { return select_device(ana.client, "input", "Ana Mic"); }));
    ana.talk_raw();
    ASSERT_TRUE(eventually([&] { return select_device(cy.client, "output", "Cy Speakers"); }));
    for (Player* listener : {&bo, &cy}) listener->post("/audio/settings", R"({"output_gate_open":true})");
    bo.stand(0, 0, "Inn");
    cy.stand(0, 0, "Inn");
    ana.stand(0, 150, "Inn");

    // Ana talks around her first: everybody near hears her, both tones alike.
    ana.post("/audio/settings", R"({"mute_input":false})");
    ASSERT_TRUE(eventually([&] { return bo_ears.tones({low_hz}, 300ms)[0].left > 0.02; }, 20s));
    const auto around = bo_ears.tones({low_hz, high_hz}, 1000ms);
    ASSERT_TRUE(eventually([&] { return client_ears.tones({low_hz}, 300ms)[0].left > 0.01; }, 20s))
        << "the real client hears talk around it";
    ana.post("/audio/settings", R"({"mute_input":true})");

    // Then to her party, far off and in another cell, the party key held and push-to-talk let go.
    ana.stand(10000, 0, "Crypt");
    ana.post("/audio/party", R"({"members":["bo"]})");
    bo.post("/audio/party", R"({"members":["ana"]})");
    cy.post("/audio/party", R"({"members":["ana"]})");  // cy counts ana as a friend; ana does not count cy
    std::this_thread::sleep_for(1s);                      // silence, and the party's target registered
    const auto cy_before = nlohmann::json::parse(cy.client.get("/audio/diag").body)["voice_packets_recv"].get<std::uint64_t>();
    tap.pump(100ms);
    const auto tapped_before = tap.voice_from("ana");
    EXPECT_GT(tapped_before, 0u) << "the tap hears talk around it";
    ana.post("/audio/party", R"({"talk":true})");
    ASSERT_TRUE(eventually([&] { return bo_ears.tones({low_hz}, 300ms)[0].left > 0.02; }, 10s)) << "bo hears the party";
    const auto radio = bo_ears.tones({low_hz, high_hz}, 1500ms);
    const auto cy_hears = cy_ears.tones({low_hz, high_hz}, 1500ms);
    const auto client_hears = client_ears.tones({low_hz, high_hz}, 1500ms);
    tap.pump(200ms);
    const auto cy_after = nlohmann::json::parse(cy.client.get("/audio/diag").body)["voice_packets_recv"].get<std::uint64_t>();
    ana.post("/audio/party", R"({"talk":false})");

    EXPECT_NEAR(db(radio[0].left / radio[0].right), 0.0, 1.0) << "centred";
    EXPECT_NEAR(db(radio[0].left / around[0].left), 0.0, 4.0) << "at full level, 10,000 away and in another cell";
    EXPECT_LT(db(radio[1].left / radio[0].left), db(around[1].left / around[0].left) - 12.0)
        << "band-limited: the high tone all but gone beside the low one";
    EXPECT_EQ(cy_after, cy_before) << "no party packet reached a bridge outside the party";
    EXPECT_EQ(tap.voice_from("ana"), tapped_before) << "nor a plain client on the server";
    for (const auto& [who, hears] : {std::pair{"cy", cy_hears}, std::pair{"the real client", client_hears}}) {
        EXPECT_LT(hears[0].left, 0.002) << who;
        EXPECT_LT(hears[0].right, 0.002) << who;
    }
}

std::string one_player_report(const char* name, float x, float y, const char* cell) {
    return R"({"players":[{"name":")" + std::string(name) + R"(","x":)" + std::to_string(x) + R"(,"y":)" +
           std::to_string(y) + R"(,"z":0,"cell_id":")" + cell + "\"}]}";
}

nlohmann::json speaker_named(Player& listener, const std::string& name) {
    const std::string body = listener.client.get("/audio/speakers").body;
    const nlohmann::json speakers = nlohmann::json::parse(body)["speakers"];
    for (const auto& speaker : speakers) {
        if (speaker["name"] == name) return speaker;
    }
    ADD_FAILURE() << name << " is not among the speakers: " << body;
    return nlohmann::json::object();
}

// One talker with a tone on its microphone and one listener, both in the Inn.
struct TalkerAndListener {
    static constexpr double hz = 1000.0;
    explicit TalkerAndListener(const char* name)
        : rig({"Listener Speakers", "Talker Mic"}), voice(*rig.context, rig.sinks[1], hz), ears(*rig.context, rig.monitors[0]),
          talker(name, rig.murmur), listener("cy", rig.murmur) {}
    // Talking from its claimed place until the listener hears it.
    testing::AssertionResult talk_from(float x, float y) {
        if (!talker.capture_runs()) return testing::AssertionFailure() << "the talker's microphone does not run";
        if (!eventually([&] { return select_device(talker.client, "input", "Talker Mic"); })) {
            return testing::AssertionFailure() << "no talker microphone";
        }
        talker.talk_raw();
        talker.post("/audio/settings", R"({"mute_input":false})");
        listener.post("/audio/settings", R"({"output_gate_open":true})");
        listener.stand(0, 0, "Inn");
        talker.stand(x, y, "Inn");
        if (!eventually([&] { const Levels l = heard(300ms); return std::max(l.left, l.right) > 0.02; }, 20s)) {
            return testing::AssertionFailure() << "not heard";
        }
        return testing::AssertionSuccess();
    }
    Levels heard(std::chrono::milliseconds span = 1500ms) { return ears.tones({hz}, span)[0]; }
    void choose(const char* source) {
        listener.post("/audio/position-source", std::string(R"({"source":")") + source + "\"}");
        std::this_thread::sleep_for(500ms);  // the new source heard in every window measured from here
    }

    Rig rig;
    ToneSource voice;
    StereoRecorder ears;
    Player talker, listener;
};

TEST(GamePositions, AClaimBesideTheListenerIsInaudibleWhereTheGameSeesThePlayerFarOffAndIsFlagged) {
    TalkerAndListener scene("mal");
    ASSERT_TRUE(scene.talk_from(0, 50));  // its packets claim a place beside the listener
    const GameFeed game(scene.listener.bridge.port(), one_player_report("mal", 0, 28000, "Inn"), "/players");
    scene.choose("speaker");
    const Levels claimed = scene.heard();
    ASSERT_GT(claimed.left, 0.02);
    scene.choose("game");
    const Levels placed_by_game = scene.heard();
    EXPECT_LT(db(placed_by_game.left / claimed.left), -40.0);
    EXPECT_LT(db(placed_by_game.right / claimed.right), -40.0);
    ASSERT_TRUE(eventually([&] { return speaker_named(scene.listener, "mal")["position_mismatch"] == true; }, 10s))
        << speaker_named(scene.listener, "mal");
    const nlohmann::json shown = speaker_named(scene.listener, "mal");
    EXPECT_EQ(shown["position_source"], "game");
    EXPECT_EQ(shown["position"]["y"], 28000.0);
    EXPECT_EQ(shown["gain_left"], 0.0);

    scene.choose("speaker");
    const Levels claimed_again = scene.heard();
    EXPECT_NEAR(db(claimed_again.left / claimed.left), 0.0, 1.0) << "heard at its claim, as before";
    const nlohmann::json shown_again = speaker_named(scene.listener, "mal");
    EXPECT_EQ(shown_again["position_source"], "speaker");
    EXPECT_EQ(shown_again["position"]["y"], 50.0);
    EXPECT_EQ(shown_again["position_mismatch"], true) << "flagged for the game either way";
}

TEST(GamePositions, ABridgeIsHeardFromWhereTheGameSaysThePanningFollowingTheGame) {
    TalkerAndListener scene("ana");
    ASSERT_TRUE(scene.talk_from(400, 0));  // claims to stand on the listener's right
    const GameFeed game(scene.listener.bridge.port(), one_player_report("ana", -400, 0, "Inn"), "/players");
    const Levels claimed = scene.heard();
    EXPECT_GT(db(claimed.right / claimed.left), 6.0) << "on the right, where it claims to be";
    scene.choose("game");
    const Levels placed_by_game = scene.heard();
    EXPECT_GT(db(placed_by_game.left / placed_by_game.right), 6.0) << "on the left, where the game sees it";
    EXPECT_NEAR(db(placed_by_game.left / claimed.right), 0.0, 1.0) << "as loud, at the same distance";
    EXPECT_EQ(speaker_named(scene.listener, "ana")["position"]["x"], -400.0);
}

TEST(GamePositions, ASpeakerTheGameDoesNotListIsSilentUntilTheReportGoesStale) {
    TalkerAndListener scene("bo");
    ASSERT_TRUE(scene.talk_from(0, 150));
    const Levels claimed = scene.heard();
    const auto in_use = [&] { return scene.listener.diag()["position_source_in_use"]; };
    EXPECT_EQ(in_use(), "speaker");
    std::optional<GameFeed> game(std::in_place, scene.listener.bridge.port(),
                                 one_player_report("somebody else", 0, 150, "Inn"), "/players");
    scene.choose("game");
    EXPECT_EQ(in_use(), "game");
    EXPECT_LT(db(scene.heard().left / claimed.left), -40.0) << "not where the game can see it";
    game.reset();  // returns once the last report went out; it lasts 2 s
    EXPECT_TRUE(eventually([&] { return in_use() == "speaker"; }, 3s));
    EXPECT_TRUE(eventually([&] { return scene.heard(300ms).left > claimed.left / 2; }, 3s)) << "back at its own claim";
}

// What a client of the server's sends a hundred times a second: voice the decoder cannot read,
// or packets that do not parse at all (a length running past the end), which the server passes on.
struct FaultyVoice {
    const char* name;
    std::size_t cut;  // bytes taken off the end of a packet of 3 bytes of Opus data
};

class PeerFaults : public testing::TestWithParam<FaultyVoice> {};

TEST_P(PeerFaults, AFloodIsCountedPacketByPacketInAFewLines) {
    Rig rig({"Listener Speakers"});
    const LogCapture log;
    Player cy("cy", rig.murmur);
    ASSERT_TRUE(eventually([&] { return cy.diag()["mumble_connected"] == true; }, 20s));
    MumbleUser flood(rig.murmur, {"flood", "", std::nullopt});
    // Twelve seconds, not a minute: the line after the first is due at 10 s; the minute's bound
    // (one line at once, then one every 10 s: at most 7) is the rule's own test (tests/common).
    constexpr std::uint64_t packets = 1200;
    for (std::uint64_t seq = 1; seq <= packets; ++seq) {
        std::vector<std::uint8_t> bytes = transport::encode_voice_packet(transport::VoicePacket{
            transport::VoiceAudio{.seq_num = seq, .payload = transport::OpusPayload{{0xFF, 0xFF, 0xFF}, false}, .position_info = std::nullopt}});
        bytes.resize(bytes.size() - GetParam().cut);
        flood.send_voice_bytes(bytes);
        flood.pump(10ms);
    }
    EXPECT_TRUE(eventually([&] { return cy.diag()["peer_faults"] == packets; }, 10s)) << cy.diag()["peer_faults"];
    const nlohmann::json shown = speaker_named(cy, "flood");
    EXPECT_EQ(shown["peer_faults"], packets);
    const std::size_t lines = log.count("peer faults since the last line");
    EXPECT_GE(lines, 1u) << "the first is told at once";
    EXPECT_LE(lines, 2u) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Voice, PeerFaults,
                         testing::Values(FaultyVoice{"Undecodable", 0}, FaultyVoice{"Unreadable", 2}),
                         [](const testing::TestParamInfo<FaultyVoice>& faulty) { return std::string(faulty.param.name); });

}  // namespace
}  // namespace orvin::test
