// The program's sound through a real Mumble server, beside a bridge of this build: a tone into
// the program's microphone (a virtual device chosen by name through the control API) is heard
// from the bridge's speakers, and the bridge's tone from the program's, each at its pitch and
// from the side the other stands on; speech in noise into its microphone comes out clean.
#include "app/program_sound.hpp"
#include "support/game_feed.hpp"
#include "support/clean_voice_rig.hpp"
#include "support/stereo_recorder.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

TEST_F(ProgramSound, TonesFlowBothWaysThroughTheServerPannedByPosition) {
    ToneSource bridge_voice(*context, sinks[1], 660.0);
    ToneSource program_voice(*context, sinks[3], 440.0);
    StereoRecorder bridge_ears(*context, monitors[0]);
    StereoRecorder program_ears(*context, monitors[2]);

    // The program's player stands 3 m left of the origin and the bridge's 3 m right of it, both
    // facing the same way.
    std::optional<GameFeed> programs_game(std::in_place, port, R"({"x":-210,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"})");
    GameFeed bridges_game(bridge->bridge.port(), R"({"x":210,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"})");

    EXPECT_TRUE(eventually([&] { const auto l = bridge_ears.listen(300ms); return l.left > 0.01 && l.left > 2 * l.right; }, patience))
        << "the bridge hears the program on its left";
    const Levels bridge_hears = bridge_ears.listen();
    EXPECT_GT(bridge_hears.left, 2 * bridge_hears.right);
    EXPECT_NEAR(bridge_hears.frequency_hz, 440.0, heard_pitch_tolerance(440.0));

    EXPECT_TRUE(eventually([&] { const auto l = program_ears.listen(300ms); return l.right > 0.01 && l.right > 2 * l.left; }, patience))
        << "the program hears the bridge on its right; /audio/diag: " << api->get("/audio/diag").body;
    const Levels program_hears = program_ears.listen();
    EXPECT_GT(program_hears.right, 2 * program_hears.left);
    EXPECT_NEAR(program_hears.frequency_hz, 660.0, heard_pitch_tolerance(660.0));

    // How often either side ran out of the other's audio while it played (a figure to report, not
    // a check: the machine is shared).
    std::printf("[sound] underruns while playing: the program %s, the bridge %s\n",
                get_json(*api, "/audio/diag")["audio_underruns"].dump().c_str(), bridge->diag()["audio_underruns"].dump().c_str());

    // Stopped as a launcher stops it once the game has gone, with its session live and its devices
    // open, the program ends the session in order and leaves no task behind.
    programs_game.reset();
    program->signal(SIGINT);
    EXPECT_EQ(program->wait_exit(), 0);
    const std::string log = program->out();
    EXPECT_NE(log.find("[mumble-client] disconnected: the bridge is stopping"), std::string::npos) << log;
    EXPECT_EQ(log.find("still running"), std::string::npos) << log;
    EXPECT_EQ(log.find("still had work"), std::string::npos) << log;
}

// The program's player hears the bridge from where the program's game sees it: the bridge's
// packets claim the right, the game's report the left.
TEST_F(ProgramSound, TheProgramHearsTheBridgeWhereItsGameSeesIt) {
    ToneSource bridge_voice(*context, sinks[1], 660.0);
    StereoRecorder program_ears(*context, monitors[2]);
    const GameFeed programs_game(port, R"({"x":0,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"})");
    const GameFeed bridges_game(bridge->bridge.port(), R"({"x":210,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"})");
    const GameFeed programs_sight(
        port, R"({"players":[{"name":"bridge","x":-210,"y":0,"z":0,"cell_id":"Riverwood"}]})", "/players");
    EXPECT_TRUE(eventually([&] { const auto l = program_ears.listen(300ms); return l.right > 0.01 && l.right > 2 * l.left; }, patience))
        << "heard on the right, where the bridge claims to be";
    EXPECT_EQ(api->post_json("/audio/position-source", R"({"source":"game"})").body, R"({"source":"game"})");
    EXPECT_TRUE(eventually([&] { const auto l = program_ears.listen(300ms); return l.left > 0.01 && l.left > 2 * l.right; }, patience))
        << "heard on the left, where the game sees it; /audio/speakers: " << api->get("/audio/speakers").body;
    EXPECT_EQ(get_json(*api, "/audio/diag")["position_source_in_use"], "game");
}

// The program's own processing chain: speech in steady noise into its microphone, heard from
// the bridge's speakers with its noise suppression off and on.
TEST_F(ProgramSound, TheProgramSuppressesTheNoiseAroundItsPlayersVoice) {
    ClipPlayer program_mouth(*context, sinks[3]);
    MonitorRecorder bridge_ears(*context, monitors[0]);
    ASSERT_TRUE(eventually([&] { return bridge->diag()["voice_packets_recv"].get<std::uint64_t>() > 50; }, patience));
    const VoicePath path{[&](const std::string& patch) { api->post_json("/audio/processing", patch); }, program_mouth,
                         bridge_ears};
    const NoiseFigures f = measure_noise(path, false);
    EXPECT_GE(f.floor_off_db - f.floor_on_db, 20.0) << f.floor_off_db << " dB to " << f.floor_on_db << " dB";
    EXPECT_NEAR(f.speech_on_db, f.speech_off_db, 2.0);
}

}  // namespace
}  // namespace orvin::test
