// The device routes of the control API on real (virtual) devices: listing, switching, the
// saved choice and the diagnostics' device names.
#include "local/voice_prefs.hpp"
#include "support/http_client.hpp"
#include "support/pulse_server.hpp"
#include "support/test_bridge.hpp"
#include "devices/audio_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvin::test {
namespace {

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

}  // namespace
}  // namespace orvin::test
