// A bridge with a real microphone through every way a connection ends (a clean close, a refusal
// right after login, an abrupt close, the bridge's own stop): each end stops the connection's
// voice sender and encoder, so exactly one of each runs while connected and none while
// disconnected, and the voice figures move only while connected.
#include "support/log_capture.hpp"
#include "support/audio_bridge.hpp"
#include "support/mumble_peers.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"

#include "mumble_client/outbound_tasks.hpp"
#include "devices/audio_engine.hpp"
#include "capture/encoder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

bool running(std::size_t senders, std::size_t encoders) {
    return mumble_client::running_voice_senders() == senders && voice::running_encoders() == encoders;
}

// While disconnected nothing is encoded, sent or counted.
void expect_quiet_while_disconnected(MicBridge& bridge) {
    ASSERT_TRUE(eventually([] { return running(0, 0); }, 3s))
        << mumble_client::running_voice_senders() << " senders, " << voice::running_encoders() << " encoders";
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
    ASSERT_TRUE(logs.wait_for("[mumble-client] connection closed normally")) << logs.text();
    closing.reset();
    expect_quiet_while_disconnected(alice);

    murmur.start();
    {
        NameHolder holder(murmur, "alice");  // the next login is refused right after Authenticate
        ASSERT_TRUE(logs.wait_for("[mumble-client] error: server rejected: UsernameInUse", 8s)) << logs.text();
        expect_quiet_while_disconnected(alice);
    }

    ASSERT_TRUE(logs.wait_for("✓ ServerSync", 8s)) << logs.text();
    ASSERT_TRUE(eventually([&] { return alice.packets_sent() > 20; }, 5s));
    EXPECT_TRUE(running(1, 1));

    murmur.kill_hard();
    ASSERT_TRUE(logs.wait_for("[mumble-client] stream read FAILED after ")) << logs.text();
    expect_quiet_while_disconnected(alice);

    murmur.restart();
    ASSERT_TRUE(logs.wait_for("✓ ServerSync", 12s, 2)) << logs.text();
    const std::uint64_t before = alice.packets_sent();
    EXPECT_TRUE(eventually([&] { return alice.packets_sent() > before + 20; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(running(1, 1)) << mumble_client::running_voice_senders() << " senders, " << voice::running_encoders()
                               << " encoders";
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
            ASSERT_TRUE(eventually([&] { return alice.packets_sent() > 20; }, 8s)) << logs.text();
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
