// Two bridges on one murmurd and one PulseAudio daemon: a tone fed into bridge A's microphone
// is heard on bridge B's speakers, louder when close, on the correct side, silent across cells
// and with B's output gate closed, and alike across the edge between two squares' channels.
#include "support/audio_bridge.hpp"
#include "support/mumble_user.hpp"
#include "support/pulse_server.hpp"
#include "support/stereo_recorder.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>


namespace orvin::test {
namespace {
using namespace std::chrono_literals;

struct VoiceBridge : AudioBridge {
    using AudioBridge::AudioBridge;
    void position(float x, float y, const char* cell) {
        client.post_json("/pos", R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                                     R"(,"z":0,"yaw":0,"cell_id":")" + cell + "\"}");
    }
};

// Sink 0 is both bridges' default output (B's speakers); sink 1 carries A's microphone, into
// which a tone plays.
struct TonePath {
    PulseServer pulse{{"Orvin Speakers", "Orvin Mic Feed"}};
    // Chosen before anything here lists or opens a device.
    bool microphone_set = pulse.pactl("set-default-source sink1.monitor");
    std::shared_ptr<voice::AudioContext> context = *voice::AudioContext::create("orvin-test");
    ToneSource tone{*context, (*context->devices(voice::DeviceKind::output))[1]};
    StereoRecorder speakers{*context, (*context->devices(voice::DeviceKind::input))[0]};
};

// Only Alice talks and only Bob listens (both share the speakers sink).
void alice_talks_bob_listens(VoiceBridge& alice, VoiceBridge& bob) {
    ASSERT_TRUE(alice.capture_runs());
    alice.client.post_json("/audio/settings", R"({"mute_input":false})");
    bob.client.post_json("/audio/settings", R"({"output_gate_open":true})");
}

TEST(VoiceEndToEnd, ToneFromOneMicrophoneIsHeardPositionedOnTheOtherSpeakers) {
    TonePath path;
    StereoRecorder& speakers = path.speakers;
    MurmurServer murmur;
    murmur.start();
    VoiceBridge alice("alice", murmur);
    VoiceBridge bob("bob", murmur);
    alice_talks_bob_listens(alice, bob);
    bob.position(0, 0, "Riverwood");

    alice.position(150, 0, "Riverwood");  // close, to Bob's right
    ASSERT_TRUE(eventually([&] { return speakers.listen(300ms).right > 0.02; }, 20s));
    const Levels close_right = speakers.listen();
    EXPECT_GT(close_right.right, 2 * close_right.left);
    EXPECT_NEAR(close_right.frequency_hz, 440.0, heard_pitch_tolerance(440.0));  // the tone survived capture, Opus and playback

    alice.position(-150, 0, "Riverwood");  // close, to Bob's left
    ASSERT_TRUE(eventually([&] { const auto l = speakers.listen(300ms); return l.left > 2 * l.right; }, 5s));

    alice.position(-1500, 0, "Riverwood");  // far, still within the 2100 range
    ASSERT_TRUE(eventually([&] { return speakers.listen(300ms).left < 0.6 * close_right.right; }, 5s));
    EXPECT_GT(speakers.listen().left, 0.005);

    alice.position(-150, 0, "Whiterun");  // another cell: not heard at all
    EXPECT_TRUE(eventually([&] { return speakers.listen(300ms).left < 0.002; }, 5s));

    alice.position(-150, 0, "Riverwood");
    ASSERT_TRUE(eventually([&] { return speakers.listen(300ms).left > 0.02; }, 5s));
    bob.client.post_json("/audio/settings", R"({"output_gate_open":false})");
    EXPECT_TRUE(eventually([&] { const auto l = speakers.listen(300ms); return l.left < 0.002 && l.right < 0.002; }, 5s));

    const auto devices = nlohmann::json::parse(bob.client.get("/audio/devices").body);
    EXPECT_EQ(devices["output_current"], "Orvin Speakers");
    EXPECT_EQ(devices["input_current"], "Monitor of Orvin Mic Feed");
}

// With spatial channels the two are in neighbouring squares' channels, and Alice's voice reaches
// Bob through her voice target: he hears her as loud and on the same side as within one square.
TEST(VoiceEndToEnd, ANeighbourAcrossASquaresEdgeSoundsAsInTheSameSquare) {
    TonePath path;
    StereoRecorder& speakers = path.speakers;
    const auto murmur = start_murmur_with_temporary_channels();
    VoiceBridge alice("alice", *murmur);
    VoiceBridge bob("bob", *murmur);
    alice_talks_bob_listens(alice, bob);
    const auto in_channel = [](VoiceBridge& bridge, const char* channel) {
        return eventually([&] { return bridge.diag()["mumble_channel"] == channel; }, 10s);
    };

    bob.position(2000, 1000, "Riverwood");
    alice.position(2150, 1000, "Riverwood");  // 150 to Bob's right, over the edge
    ASSERT_TRUE(in_channel(bob, "Riverwood#0|0") && in_channel(alice, "Riverwood#1|0"));
    ASSERT_TRUE(eventually([&] { return speakers.listen(300ms).right > 0.02; }, 20s));
    const Levels across = speakers.listen(1500ms);

    bob.position(1000, 1000, "Riverwood");
    alice.position(1150, 1000, "Riverwood");  // the same, within one square
    ASSERT_TRUE(in_channel(bob, "Riverwood#0|0") && in_channel(alice, "Riverwood#0|0"));
    std::this_thread::sleep_for(500ms);
    const Levels within = speakers.listen(1500ms);
    EXPECT_GT(within.right, 0.02);
    EXPECT_NEAR(across.right, within.right, 0.1 * within.right);
    EXPECT_NEAR(across.left, within.left, 0.1 * within.left + 0.002);
    EXPECT_GT(across.right, 2 * across.left);
}

}  // namespace
}  // namespace orvin::test
