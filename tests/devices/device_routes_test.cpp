// The device routes of the control API on real (virtual) devices: listing, switching, the
// saved choice, and the diagnostics' device names and capture period.
#include "local/voice_prefs.hpp"
#include "support/http_client.hpp"
#include "support/pulse_server.hpp"
#include "support/test_bridge.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

class DeviceRoutes : public testing::Test {
protected:
    PulseServer pulse{{"Orvin Test Speakers", "Orvin Test Headset"}};
    TestBridge bridge;
    std::shared_ptr<voice::AudioEngine> engine = std::make_shared<voice::AudioEngine>(
        bridge.io().get_executor(), bridge.blocking_executor(), voice::AudioContext::create("orvin-test"), bridge.state());
    HttpClient client{bridge.port()};

    nlohmann::json get(const std::string& path) { return nlohmann::json::parse(client.get(path).body); }
    nlohmann::json select(const std::string& body) {
        return nlohmann::json::parse(client.post_json("/audio/device", body).body);
    }
};

TEST_F(DeviceRoutes, SwitchesAreListedSavedAndReported) {
    bridge.state().device_lister = engine;
    EXPECT_EQ(get("/audio/devices"), nlohmann::json::parse(R"({
        "input_current": "Monitor of Orvin Test Speakers",
        "input_devices": ["Monitor of Orvin Test Speakers", "Monitor of Orvin Test Headset"],
        "output_current": "Orvin Test Speakers",
        "output_devices": ["Orvin Test Speakers", "Orvin Test Headset"]})"));

    // What a session start does: default devices first.
    ASSERT_TRUE(engine->start_capture());
    ASSERT_TRUE(engine->start_playback());

    EXPECT_EQ(select(R"({"kind":"output","name":"Orvin Test Headset"})"),
              nlohmann::json::parse(R"({"ok":true,"error":null,"selected":"Orvin Test Headset"})"));
    EXPECT_EQ(select(R"({"kind":"input","name":"Monitor of Orvin Test Headset"})")["ok"], true);
    auto diag = get("/audio/diag");
    EXPECT_EQ(diag["current_output_device"], "Orvin Test Headset");
    EXPECT_EQ(diag["current_input_device"], "Monitor of Orvin Test Headset");
    EXPECT_EQ(diag["playback_ok"], true);
    EXPECT_EQ(get("/audio/devices")["output_current"], "Orvin Test Speakers");  // the system default
    EXPECT_EQ(get("/audio/devices")["input_current"], "Monitor of Orvin Test Headset");
    const auto saved = local::load_prefs();
    EXPECT_EQ(saved.output, "Orvin Test Headset");
    EXPECT_EQ(saved.input, "Monitor of Orvin Test Headset");

    const auto refused = select(R"({"kind":"output","name":"Nowhere"})");
    EXPECT_EQ(refused, nlohmann::json::parse(
                           R"({"ok":false,"error":"output device 'Nowhere' not found","selected":null})"));
    diag = get("/audio/diag");
    EXPECT_EQ(diag["playback_error"], "output device 'Nowhere' not found");
    EXPECT_EQ(diag["current_output_device"], "Orvin Test Headset");

    EXPECT_EQ(select(R"({"kind":"output"})")["selected"], "Orvin Test Speakers");  // no name: the default
    EXPECT_EQ(get("/audio/diag")["playback_error"], nullptr);
}

// Capture starts at the short period. A device that hands over no input for a while (a suspended
// sink's monitor loses it as an overrun does) makes it step to the next period, and the stream
// opened at that period hears the microphone.
TEST_F(DeviceRoutes, CaptureStepsToALongerPeriodWhenItBreaksAndHearsOn) {
    auto context = *voice::AudioContext::create("orvin-test-tone");
    const auto speakers = (*context->devices(voice::DeviceKind::output))[0];
    std::optional<ToneSource> tone(std::in_place, *context, speakers);
    const auto diag = [&](const char* key) { return get("/audio/diag")[key]; };
    const auto hears = [&] { return diag("mic_level").get<double>() > 0.1; };
    const auto silent = [&] { return diag("mic_level").get<double>() == 0.0; };
    EXPECT_EQ(diag("capture_period_ms"), nullptr);
    ASSERT_TRUE(engine->start_capture());
    EXPECT_EQ(diag("capture_period_ms"), 10);
    client.post_json("/audio/settings", R"({"mute_input":false})");
    ASSERT_TRUE(wait_until("the microphone heard", hears));
    std::this_thread::sleep_for(1s);  // past the stream's start, which no break is looked for in

    ASSERT_TRUE(pulse.pactl("suspend-sink sink0 1"));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(pulse.pactl("suspend-sink sink0 0"));
    EXPECT_TRUE(wait_until("the longer period", [&] { return diag("capture_period_ms"); }, 20));
    EXPECT_TRUE(diag("capture_ok").get<bool>());

    tone.reset();
    EXPECT_TRUE(wait_until("the microphone silent", silent));
    tone.emplace(*context, speakers);
    EXPECT_TRUE(wait_until("the microphone heard again", hears));
}

}  // namespace
}  // namespace orvin::test
