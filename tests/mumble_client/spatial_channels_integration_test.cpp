// Spatial channels against a real murmurd on loopback: bridges move into their square's channel and
// follow their player, race for one channel and end up in it, and on a server with murmurd's
// default ACL stay where they are, saying so once.
#include "support/log_capture.hpp"
#include "support/mumble_user.hpp"
#include "support/murmur_server.hpp"
#include "support/session_bridge.hpp"

#include "transport/control_messages.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

constexpr const char* refusal_line = "[mumble-client] spatial channels off: ";

bool in_channel(SessionBridge& bridge, const std::string& channel) {
    return eventually([&] { return bridge.diag()["mumble_channel"] == channel; }, 5s);
}

TEST(SpatialChannels, ADefaultServerLeavesEveryBridgeWhereItIsAndSaysWhyOnce) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    SessionBridge bob("bob", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(eventually([&] { return alice.knows("bob") && bob.knows("alice"); }));
    alice.position(1000, 1000, "Riverwood");
    bob.position(9000, 1000, "Riverwood");  // another square, if there were squares
    ASSERT_TRUE(logs.wait_for(refusal_line, 5s, 2)) << logs.text();
    EXPECT_NE(logs.text().find("allow Make temporary channel"), std::string::npos) << logs.text();

    for (SessionBridge* bridge : {&alice, &bob}) {
        const auto diag = bridge->diag();
        EXPECT_EQ(diag["mumble_channel"], "Root");
        EXPECT_EQ(diag["spatial_channels"], false);
        EXPECT_NE(diag["spatial_channels_refused"].get<std::string>().find("Make temporary channel"), std::string::npos);
    }
    // Voice goes everywhere, as it always did.
    alice.talk(20);
    EXPECT_TRUE(eventually([&] { return bob.audio->received() >= 20; })) << bob.audio->received();

    alice.position(1000, 1000, "Whiterun");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(logs.count(refusal_line), 2u);
}

TEST(SpatialChannels, ABridgeMovesIntoItsSquaresChannelAndFollowsItsPlayer) {
    const auto murmur = start_murmur_with_temporary_channels();
    MumbleUser observer(*murmur, {"observer", "", std::nullopt});
    SessionBridge alice("alice", murmur->port(), murmur->cert_sha256());
    ASSERT_TRUE(in_channel(alice, "Root"));
    EXPECT_EQ(alice.diag()["spatial_channels"], false);

    alice.position(1000, 1000, "Riverwood");
    ASSERT_TRUE(in_channel(alice, "Riverwood#0|0"));
    EXPECT_EQ(alice.diag()["spatial_channels"], true);
    EXPECT_TRUE(alice.diag()["spatial_channels_refused"].is_null());
    ASSERT_TRUE(observer.pump_until([&] {
        const auto channel = observer.channel_id("Riverwood#0|0");
        return channel && observer.user("alice") && observer.user("alice")->channel == *channel;
    }));

    // East across the edge: a few metres past it count; back over the edge by less stays.
    alice.position(2100 + 150, 1000, "Riverwood");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(alice.diag()["mumble_channel"], "Riverwood#0|0");
    alice.position(2100 + 300, 1000, "Riverwood");
    ASSERT_TRUE(in_channel(alice, "Riverwood#1|0"));
    alice.position(2100 - 100, 1000, "Riverwood");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(alice.diag()["mumble_channel"], "Riverwood#1|0");
    // murmurd deleted the square alice left, the last one in it.
    EXPECT_TRUE(observer.pump_until([&] { return !observer.channel_id("Riverwood#0|0"); }));

    alice.position(2100 - 100, 1000, "Whiterun");
    ASSERT_TRUE(in_channel(alice, "Whiterun#0|0"));
    EXPECT_TRUE(observer.pump_until([&] { return !observer.channel_id("Riverwood#1|0"); }));
}

TEST(SpatialChannels, BridgesRacingToMakeOneChannelEndUpInIt) {
    const auto murmur = start_murmur_with_temporary_channels();
    MumbleUser observer(*murmur, {"observer", "", std::nullopt});
    SessionBridge alice("alice", murmur->port(), murmur->cert_sha256());
    SessionBridge bob("bob", murmur->port(), murmur->cert_sha256());
    ASSERT_TRUE(in_channel(alice, "Root") && in_channel(bob, "Root"));
    for (int square = 0; square < 3; ++square) {
        const float x = 1000.0f + 4 * 2100.0f * static_cast<float>(square);
        const std::string name = "Riverwood#" + std::to_string(4 * square) + "|0";
        std::jthread alice_moves([&] { alice.position(x, 1000, "Riverwood"); });
        bob.position(x + 50, 1000, "Riverwood");
        alice_moves.join();
        EXPECT_TRUE(in_channel(alice, name)) << name;
        EXPECT_TRUE(in_channel(bob, name)) << name;
        ASSERT_TRUE(observer.pump_until([&] {
            const auto channel = observer.channel_id(name);
            return channel && observer.user("alice")->channel == *channel && observer.user("bob")->channel == *channel;
        })) << name;
    }
    EXPECT_EQ(alice.diag()["spatial_channels_refused"], nullptr);
    EXPECT_EQ(bob.diag()["spatial_channels_refused"], nullptr);
}

TEST(SpatialChannels, TheParentChannelHoldsTheSquaresAndThePlayersWithoutOne) {
    const auto murmur = start_murmur_with_temporary_channels();
    {
        MumbleUser operator_login(*murmur, {"SuperUser", test_superuser_password, std::nullopt});
        mumble_proto::ChannelState tessaland;
        tessaland.set_parent(0);
        tessaland.set_name("Tessaland");
        operator_login.send(tessaland);
        ASSERT_TRUE(operator_login.pump_until([&] { return operator_login.channel_id("Tessaland").has_value(); }));
    }
    SessionBridge alice("alice", murmur->port(), murmur->cert_sha256(), "Tessaland");
    ASSERT_TRUE(in_channel(alice, "Tessaland"));
    alice.position(-1000, 1000, "Riverwood");
    EXPECT_TRUE(in_channel(alice, "Tessaland/Riverwood#-1|0"));
}

}  // namespace
}  // namespace orvin::test
