// The real Mumble client beside the bridge, as a player who runs both would have them: the
// client links to the Link block the bridge writes for the game, and positions then flow both
// ways between that client and another bridge in the same cell, so each hears the other from
// the side it stands on.
#include "support/game_feed.hpp"
#include "support/http_client.hpp"
#include "support/audio_bridge.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "support/real_mumble_client.hpp"
#include "support/stereo_recorder.hpp"
#include "support/test_bridge.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"

#include "platform/shared_memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

TEST(RealMumbleClient, LinksToTheBridgesBlockAndPositionsFlowBothWays) {
    // Sinks 0 and 1: the listening bridge's speakers and microphone feed (its defaults);
    // sinks 2 and 3: the client's.
    PulseServer pulse{{"Bridge Speakers", "Bridge Mic Feed", "Client Speakers", "Client Mic Feed"}};
    ASSERT_TRUE(pulse.pactl("set-default-source sink1.monitor"));
    auto context = *voice::AudioContext::create("orvin-test");
    const auto sinks = *context->devices(voice::DeviceKind::output);
    const auto monitors = *context->devices(voice::DeviceKind::input);
    // Two tones of one pitch would sound to Dave's echo canceller like Carol's voice coming back
    // from his speakers: each side talks at its own pitch.
    ToneSource bridge_voice(*context, sinks[1], 660.0);
    ToneSource client_voice(*context, sinks[3]);
    StereoRecorder bridge_ears(*context, monitors[0]);
    StereoRecorder client_ears(*context, monitors[2]);

    MurmurServer murmur;
    murmur.start();
    const bool block_was_there = std::filesystem::exists(mumble_link_block_path());
    VirtualDisplay display;
    RealMumbleClient carol(murmur, display, {"carol", "sink3.monitor", "sink2", {}});
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(mumble_link_block_path()); }))
        << "the client's Link plugin makes the block at start-up";

    // Carol's game runs a bridge too; its Link block is the one her client reads. She stands
    // 3 m left of the origin and Dave 3 m right of it, both facing the same way. (The client
    // takes a position at the origin for no position at all.)
    TestBridge carols_game("", {platform::mumble_link_mapping_name(), unique_block_names().talking_overlay});
    GameFeed carols_feed(carols_game.port(), R"({"x":-210,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"})");
    MicBridge dave("dave", murmur);
    dave.client.post_json("/audio/settings", R"({"output_gate_open":true})");
    GameFeed daves_feed(dave.bridge.port(), R"({"x":210,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"})");

    EXPECT_TRUE(eventually([&] { const auto l = bridge_ears.listen(300ms); return l.left > 0.01 && l.left > 2 * l.right; }, 30s))
        << "Dave hears Carol on his left";
    const Levels dave_hears = bridge_ears.listen();
    EXPECT_GT(dave_hears.left, 2 * dave_hears.right);
    EXPECT_NEAR(dave_hears.frequency_hz, 440.0, heard_pitch_tolerance(440.0));

    EXPECT_TRUE(eventually([&] { const auto l = client_ears.listen(300ms); return l.right > 0.01 && l.right > 2 * l.left; }, 30s))
        << "Carol hears Dave on her right; the client said:\n" << carol.output();
    const Levels carol_hears = client_ears.listen();
    EXPECT_GT(carol_hears.right, 2 * carol_hears.left);

    // The client's log pane says which game it linked to; a screenshot shows it.
    if (const char* shot = std::getenv("ORVIN_REAL_CLIENT_SCREENSHOT")) {
        EXPECT_TRUE(display.save_screenshot(shot));
    }
    if (!block_was_there) std::filesystem::remove(mumble_link_block_path());
}

}  // namespace
}  // namespace orvin::test
