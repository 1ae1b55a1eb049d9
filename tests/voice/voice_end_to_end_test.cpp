// Two bridges on one murmurd and one PulseAudio daemon: a tone fed into bridge A's microphone
// is heard on bridge B's speakers, louder when close, on the correct side, silent across cells
// and with B's output gate closed.
#include "support/audio_bridge.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/stereo_recorder.hpp"
#include "support/tone_source.hpp"
#include "voice/audio_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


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

TEST(VoiceEndToEnd, ToneFromOneMicrophoneIsHeardPositionedOnTheOtherSpeakers) {
    // Sink 0 is both bridges' default output (B's speakers); sink 1 carries A's microphone.
    PulseServer pulse{{"Orvin Speakers", "Orvin Mic Feed"}};
    ASSERT_TRUE(pulse.pactl("set-default-source sink1.monitor"));
    auto context = *voice::AudioContext::create("orvin-test");
    const auto sinks = *context->devices(voice::DeviceKind::output);
    const auto monitors = *context->devices(voice::DeviceKind::input);
    ToneSource tone(*context, sinks[1]);
    StereoRecorder speakers(*context, monitors[0]);

    MurmurServer murmur;
    murmur.start();
    VoiceBridge alice("alice", murmur);
    VoiceBridge bob("bob", murmur);
    ASSERT_TRUE(alice.capture_runs());
    // Only Alice talks and only Bob listens (both share the speakers sink).
    alice.client.post_json("/audio/settings", R"({"mute_input":false})");
    bob.client.post_json("/audio/settings", R"({"output_gate_open":true})");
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

}  // namespace
}  // namespace orvin::test
