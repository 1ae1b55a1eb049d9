// The program's sound through a real Mumble server, beside a bridge of this build: a tone into
// the program's microphone (a virtual device chosen by name through the control API) is heard
// from the bridge's speakers, and the bridge's tone from the program's, each at its pitch and
// from the side the other stands on; speech in noise into its microphone comes out clean. The program only talks to the server its build is pinned
// to, so the test runs when ORVIN_PROGRAM_SERVER_CERT names the folder with that server's
// cert.pem and key.pem (scripts/test-windows.sh gives it for the Windows program).
#include "app/bridge_process.hpp"
#include "support/game_feed.hpp"
#include "support/http_client.hpp"
#include "support/audio_bridge.hpp"
#include "support/clean_voice_rig.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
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

// The program beside a bridge of this build on one murmurd and one PulseAudio daemon. Sinks 0 and
// 1: the bridge's speakers and microphone feed (its defaults); 2 and 3: the program's, which it
// is given by name.
class ProgramSound : public testing::Test {
protected:
    void SetUp() override {
        if (!certificate) GTEST_SKIP() << "ORVIN_PROGRAM_SERVER_CERT names no certificate the program is pinned to";
        pulse.emplace(std::vector<std::string>{"Bridge Speakers", "Bridge Mic Feed", "Program Speakers", "Program Mic Feed"});
        ASSERT_TRUE(pulse->pactl("set-default-source sink1.monitor"));
        context = *voice::AudioContext::create("orvin-test");
        sinks = *context->devices(voice::DeviceKind::output);
        monitors = *context->devices(voice::DeviceKind::input);
        MurmurOptions options;
        options.certificate = CertificateFiles{*certificate / "cert.pem", *certificate / "key.pem"};
        murmur.emplace(options);
        murmur->start();

        program.emplace(std::vector<std::string>{"--port", std::to_string(port), "--mumble-username", "program",
                                                 "--mumble-host", "127.0.0.1", "--mumble-port",
                                                 std::to_string(murmur->port())});
        ASSERT_TRUE(program->wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << program->out();
        api.emplace(port);
        ASSERT_TRUE(eventually([&] { return get_json(*api, "/audio/diag")["mumble_connected"] == true; }, patience))
            << program->out() << program->err();
        ASSERT_TRUE(eventually([&] { return select_device(*api, "input", "Program Mic Feed"); }, patience))
            << api->get("/audio/devices").body;
        ASSERT_TRUE(select_device(*api, "output", "Program Speakers")) << api->get("/audio/diag").body;
        api->post_json("/audio/settings", R"({"mute_input":false,"output_gate_open":true})");
        bridge.emplace("bridge", *murmur);
        bridge->client.post_json("/audio/settings", R"({"output_gate_open":true})");
    }

    const std::optional<std::filesystem::path> certificate = pinned_server_certificate();
    const std::chrono::milliseconds patience = std::chrono::seconds(30) * program_under_test().patience;
    const std::uint16_t port = free_port();
    std::optional<PulseServer> pulse;
    std::shared_ptr<voice::AudioContext> context;
    std::vector<voice::AudioDevice> sinks, monitors;
    std::optional<MurmurServer> murmur;
    std::optional<BridgeProcess> program;
    std::optional<HttpClient> api;
    std::optional<MicBridge> bridge;
};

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
