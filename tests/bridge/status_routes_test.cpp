// Health and diagnostics as the game reads them.
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <utility>

namespace orvin::test {
namespace {

// Starts a fresh bridge in each test and reads its JSON answers over HTTP, so counters and ages
// begin from nothing. Two tests compare a whole body as text, which also pins field names, order
// and number format; the others parse the answer and look at single fields. The UDP test writes
// figures straight into the bridge's shared state and then reads them back through the route.
TEST(StatusRoutes, HealthRightAfterStart) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    EXPECT_EQ(client.get("/health").body,
              R"({"bridge":"ok","last_pos_age_ms":null,"last_talking_age_ms":null,"uptime_secs":0})");
}

TEST(StatusRoutes, HealthAgesFollowTheFeeds) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    // An empty list of talkers still counts as a report, so the talking age starts here while the
    // position age stays null.
    client.post_json("/talking", R"({"formids":[]})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto health = nlohmann::json::parse(client.get("/health").body);
    EXPECT_TRUE(health["last_pos_age_ms"].is_null());
    // The post was answered before the sleep began, so the age cannot be under 300; the wide upper
    // bound leaves room for a slow machine.
    EXPECT_GE(health["last_talking_age_ms"].get<int>(), 300);
    EXPECT_LT(health["last_talking_age_ms"].get<int>(), 5000);
}

TEST(StatusRoutes, DiagnosticsWithoutSession) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    EXPECT_EQ(client.get("/audio/diag").body,
              R"({"capture_ok":false,"playback_ok":false,"playback_error":null,"mumble_connected":false,)"
              R"("voice_packets_sent":0,"voice_packets_recv":0,"last_sent_age_ms":null,"last_recv_age_ms":null,)"
              R"("current_input_device":null,"current_output_device":null,"voice_transport":"tcp-tunnel",)"
              R"("udp_packets_sent":0,"udp_packets_recv":0,"udp_good":0,"udp_late":0,"udp_lost":0,"udp_ping_ms":0.0,)"
              R"("udp_transport_flips":0,"audio_underruns":0,"audio_priming":0,)"
              R"("mumble_channel":null,"spatial_channels":false,"spatial_channels_refused":null,"rate_limited_sent":0,)"
              R"("audio_frames_rebuilt":0,"audio_frames_concealed":0,)"
              R"("settings":{"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,)"
              R"("gain_input":1.0,"gain_output":1.0},)"
              R"("mic_level":0.0,"processed_level":0.0,"voice_probability":0.0,"echo_erl_db":null,"echo_erle_db":null,)"
              R"("mumble_configured":false,"rate_limited_waited":0,"rate_limited_longest_wait_ms":0,"binaural_error":null,"peer_faults":0,"position_source_in_use":"speaker","capture_period_ms":null})");
}

// Only a user name makes the bridge try a Mumble session; before one connects both look alike.
TEST(StatusRoutes, DiagnosticsSayWhetherAMumbleServerIsConfigured) {
    for (const auto& [username, configured] : {std::pair{"", false}, std::pair{"alice", true}}) {
        TestBridge bridge(username);
        HttpClient client(bridge.port());
        const auto diag = nlohmann::json::parse(client.get("/audio/diag").body);
        EXPECT_EQ(diag["mumble_configured"], configured) << "user name '" << username << "'";
        EXPECT_EQ(diag["mumble_connected"], false);
    }
}

TEST(StatusRoutes, DiagnosticsReadTheUdpFiguresAndCountOneFlipPerChange) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    auto link = std::make_shared<state::UdpLinkStats>();
    link->confirmed = true;
    link->last_pong_ms = clock::wall_ms_since_epoch();
    link->udp_ping_ms = 12;
    link->udp_good = 40;
    // The bridge and the test now share this one object, which is why changing link further down
    // needs no second set.
    bridge.state().stats->udp_link.set(link);
    // The age would come out as about -60,000 ms; it has to read 0 instead.
    bridge.state().stats->last_sent_ms = clock::wall_ms_since_epoch() + 60'000;  // a clock that went back

    auto diag = nlohmann::json::parse(client.get("/audio/diag").body);
    EXPECT_EQ(diag["voice_transport"], "udp");
    EXPECT_EQ(diag["udp_ping_ms"], 12.0);
    EXPECT_EQ(diag["udp_good"], 40);
    // A bridge starts out on tcp-tunnel, so the first answer that says udp is already one change.
    EXPECT_EQ(diag["udp_transport_flips"], 1);
    EXPECT_EQ(diag["last_sent_age_ms"], 0);

    link->last_pong_ms = clock::wall_ms_since_epoch() - 10'001;  // replies stopped
    // Three reads of the same state: the first finds the change to tcp-tunnel, the other two must
    // add nothing, so the count goes from 1 to 2 and not to 4.
    for (int i = 0; i < 3; ++i) diag = nlohmann::json::parse(client.get("/audio/diag").body);
    EXPECT_EQ(diag["voice_transport"], "tcp-tunnel");
    EXPECT_EQ(diag["udp_transport_flips"], 2);
}

}  // namespace
}  // namespace orvin::test
