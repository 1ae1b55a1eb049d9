// A bridge with a real microphone through every way a connection ends (a clean close, a refusal
// right after login, an abrupt close, the bridge's own stop): each end stops the connection's
// voice sender and encoder, so exactly one of each runs while connected and none while
// disconnected, and the voice figures move only while connected.
#include "support/log_capture.hpp"
#include "support/audio_bridge.hpp"
#include "support/mumble_peers.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"

#include "mumble_client/outbound_tasks.hpp"
#include "devices/audio_engine.hpp"
#include "capture/encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// How many voice senders and encoders run.
std::pair<std::size_t, std::size_t> running() {
    return {mumble_client::running_voice_senders(), voice::running_encoders()};
}
constexpr std::pair<std::size_t, std::size_t> none_running{0, 0};
constexpr std::pair<std::size_t, std::size_t> one_each{1, 1};

testing::AssertionResult sends_more_than(MicBridge& bridge, std::uint64_t packets, std::chrono::milliseconds limit) {
    return wait_until("voice packets sent", [&] { return bridge.packets_sent(); },
                      [packets](std::uint64_t sent) { return sent > packets; }, limit);
}

// While disconnected nothing is encoded, sent or counted.
void expect_quiet_while_disconnected(MicBridge& bridge) {
    ASSERT_TRUE(wait_until("no voice sender and no encoder running", running, none_running, 3s));
    const std::uint64_t sent = bridge.packets_sent();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(bridge.packets_sent(), sent);
}

TEST(SessionLifetime, EveryEndStopsTheConnectionsVoiceTasks) {
    LogCapture logs;
    PulseServer pulse{{"Orvin Speakers"}};  // its monitor is the microphone: steady silence
    MurmurServer murmur;

    auto closing = std::make_unique<ClosingServer>(murmur, murmur.port());
    MicBridge alice("alice", murmur);
    ASSERT_TRUE(wait_until("the closing server done with alice", [&] { return closing->closed(); }));
    closing.reset();
    expect_quiet_while_disconnected(alice);

    murmur.start();
    {
        NameHolder holder(murmur, "alice");  // the next login is refused right after Authenticate
        ASSERT_TRUE(logs.wait_for("[mumble-client] error: server rejected: UsernameInUse", 8s)) << logs.text();
        expect_quiet_while_disconnected(alice);
    }

    ASSERT_TRUE(wait_until("alice logged in", [&] { return alice.bridge.logged_in(); }, true, 8s));
    ASSERT_TRUE(sends_more_than(alice, 20, 5s));
    EXPECT_EQ(running(), one_each);

    murmur.kill_hard();
    ASSERT_TRUE(wait_until("alice disconnected", [&] { return alice.diag()["mumble_connected"]; }, false));
    expect_quiet_while_disconnected(alice);

    murmur.restart();
    ASSERT_TRUE(wait_until("alice logged in again", [&] { return alice.bridge.logged_in(); }, true, 12s));
    ASSERT_TRUE(sends_more_than(alice, alice.packets_sent() + 20, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(running(), one_each);
}

// Stopping the bridge ends its session wherever it is, connected or between attempts, and the
// reconnect loop with it: nothing is left running and no new attempt follows.
TEST(SessionLifetime, StoppingTheBridgeEndsTheSessionWhereverItIs) {
    PulseServer pulse{{"Orvin Speakers"}};
    MurmurServer murmur;
    murmur.start();
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "between attempts");
        LogCapture logs;
        if (!connected) murmur.kill_hard();
        MicBridge alice("alice", murmur);
        if (connected) {
            ASSERT_TRUE(sends_more_than(alice, 20, 8s)) << logs.text();
        } else {
            ASSERT_TRUE(logs.wait_for("— retry in 5s")) << logs.text();
        }
        EXPECT_TRUE(alice.bridge.end_tasks());
        EXPECT_EQ(logs.count("[mumble-client] disconnected: the bridge is stopping"), 1u) << logs.text();
        EXPECT_FALSE(alice.bridge.state().stats->mumble_connected.get());
        expect_quiet_while_disconnected(alice);
        EXPECT_EQ(logs.count("[mumble-client] connecting to"), 1u) << logs.text();
    }
}

}  // namespace
}  // namespace orvin::test
