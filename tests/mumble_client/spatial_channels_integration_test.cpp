// Spatial channels against a real murmurd on loopback: bridges move into their square's channel and
// follow their player, race for one channel and end up in it, and on a server with murmurd's
// default ACL stay where they are, saying so once; voice reaches the squares in range and no
// further, also on the run; announcements reach who hears us at once, within murmurd's rate limit.
#include "support/log_capture.hpp"
#include "support/mumble_user.hpp"
#include "support/murmur_server.hpp"
#include "support/session_bridge.hpp"
#include "support/wait_until.hpp"

#include "transport/control_messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

constexpr const char* refusal_line = "[mumble-client] spatial channels off: ";

testing::AssertionResult in_channel(SessionBridge& bridge, const std::string& channel) {
    return wait_until("the channel " + channel, [&] { return bridge.diag()["mumble_channel"]; }, channel, 10s);
}

testing::AssertionResult hears(SessionBridge& bridge, std::uint64_t frames) {
    return wait_until(std::to_string(frames) + " frames heard", [&] { return bridge.audio->received(); },
                      [frames](std::uint64_t heard) { return heard >= frames; });
}

TEST(SpatialChannels, ADefaultServerLeavesEveryBridgeWhereItIsAndSaysWhyOnce) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    SessionBridge bob("bob", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(wait_until("alice and bob knowing each other",
                           [&] { return alice.knows("bob") && bob.knows("alice"); }));
    alice.position(1000, 1000, "Riverwood");
    bob.position(9000, 1000, "Riverwood");  // another square, if there were squares

    for (SessionBridge* bridge : {&alice, &bob}) {
        const auto refusal = [bridge] { return bridge->diag()["spatial_channels_refused"]; };
        ASSERT_TRUE(wait_until("the refusal of spatial channels", refusal,
                               [](const nlohmann::json& why) { return why.is_string(); }, 5s));
        EXPECT_NE(refusal().get<std::string>().find("allow Make temporary channel"), std::string::npos) << refusal();
        const auto diag = bridge->diag();
        EXPECT_EQ(diag["mumble_channel"], "Root");
        EXPECT_EQ(diag["spatial_channels"], false);
    }
    // Voice goes everywhere, as it always did.
    alice.talk(20);
    EXPECT_TRUE(hears(bob, 20));

    // Said once per bridge, however often its player moves.
    alice.position(1000, 1000, "Whiterun");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(logs.count(refusal_line), 2u) << logs.text();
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

// Voice packets a listener missed: the numbers between the first and the last it got that never came.
std::uint64_t missing_packets(const std::vector<std::uint64_t>& received) {
    if (received.empty()) return 0;
    const auto [low, high] = std::minmax_element(received.begin(), received.end());
    const std::set<std::uint64_t> distinct(received.begin(), received.end());
    return *high - *low + 1 - distinct.size();
}

TEST(SpatialChannels, VoiceReachesTheSquaresInRangeAndNoFurther) {
    const auto murmur = start_murmur_with_temporary_channels();
    SessionBridge alice("alice", murmur->port(), murmur->cert_sha256());
    SessionBridge bob("bob", murmur->port(), murmur->cert_sha256());    // across an edge from alice
    SessionBridge carol("carol", murmur->port(), murmur->cert_sha256());  // six squares away
    alice.position(2000, 1000, "Riverwood");
    bob.position(2300, 1000, "Riverwood");
    carol.position(1000 + 6 * 2100, 1000, "Riverwood");
    ASSERT_TRUE(in_channel(alice, "Riverwood#0|0"));
    ASSERT_TRUE(in_channel(bob, "Riverwood#1|0"));
    ASSERT_TRUE(in_channel(carol, "Riverwood#6|0"));
    // The suite's taps: plain clients in carol's square and in alice's.
    MumbleUser far_tap(*murmur, {"far-tap", "", std::nullopt});
    MumbleUser near_tap(*murmur, {"near-tap", "", std::nullopt});
    ASSERT_TRUE(far_tap.join(*far_tap.channel_id("Riverwood#6|0")));
    ASSERT_TRUE(near_tap.join(*near_tap.channel_id("Riverwood#0|0")));
    near_tap.pump(500ms);  // alice re-registers her target as the tap's channel is hers anyway

    alice.talk(50);
    EXPECT_TRUE(hears(bob, 50));
    EXPECT_TRUE(near_tap.pump_until([&] { return near_tap.voice_from("alice") >= 50; }));
    for (const auto& packet : near_tap.voice()) EXPECT_EQ(packet.target, 1) << "sent to alice's voice target";
    far_tap.pump(500ms);
    EXPECT_EQ(carol.audio->received(), 0u);
    EXPECT_EQ(far_tap.voice_packets(), 0u);
    EXPECT_EQ(carol.diag()["voice_packets_recv"], 0);

    // The same the other way: carol is heard by nobody near alice.
    const std::uint64_t bob_had = bob.audio->received();
    carol.talk(30);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(alice.audio->received(), 0u);
    EXPECT_EQ(bob.audio->received(), bob_had);
    near_tap.pump(200ms);
    EXPECT_EQ(near_tap.voice_from("carol"), 0u);
    EXPECT_TRUE(far_tap.pump_until([&] { return far_tap.voice_from("carol") >= 30; }));
}

TEST(SpatialChannels, AWalkerIsHeardWithoutAGapByAListenerWalkingBeside) {
    const auto murmur = start_murmur_with_temporary_channels();
    SessionBridge alice("alice", murmur->port(), murmur->cert_sha256());
    SessionBridge bob("bob", murmur->port(), murmur->cert_sha256());
    alice.position(1000, 1000, "Riverwood");
    bob.position(1000, 1100, "Riverwood");
    ASSERT_TRUE(in_channel(alice, "Riverwood#0|0") && in_channel(bob, "Riverwood#0|0"));

    // Across three squares at a sprint (500 units a second), talking all the way, reported every
    // 50 ms; bob keeps a step behind.
    int frames = 0;
    for (float x = 1000; x < 1000 + 2 * 2100 + 500; x += 25) {
        alice.position(x, 1000, "Riverwood");
        bob.position(x - 60, 1100, "Riverwood");
        for (int i = 0; i < 5; ++i, ++frames) {
            alice.audio->feed();
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(in_channel(alice, "Riverwood#2|0"));
    EXPECT_TRUE(in_channel(bob, "Riverwood#2|0"));
    ASSERT_TRUE(hears(bob, static_cast<std::uint64_t>(frames) - 2)) << "of " << frames;
    EXPECT_EQ(missing_packets(bob.audio->received_sequence()), 0u);
    EXPECT_EQ(alice.diag()["voice_packets_sent"], frames);
}

// Announcements reach whoever hears us at once and stay within murmurd's default rate limit (5 in
// a burst, then 1 a second; it drops the rest), here on a server with its default ACL: five
// bridges change cell four times each, every 6 s, and a sixth must learn each change within 1.5 s.
TEST(Announcements, ACellChangeReachesANeighbourWithinASecondAndAHalfEveryTime) {
    MurmurServer murmur;
    murmur.start();
    SessionBridge listener("listener", murmur.port(), murmur.cert_sha256());
    std::vector<std::unique_ptr<SessionBridge>> movers;
    for (int i = 0; i < 5; ++i) {
        movers.push_back(std::make_unique<SessionBridge>("mover" + std::to_string(i), murmur.port(), murmur.cert_sha256()));
    }
    ASSERT_TRUE(wait_until("six users known", [&] { return listener.bridge.state().roster->get().size(); }, 6u));
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::jthread> tries;
    std::atomic<int> reached{0};
    std::vector<std::string> late;
    std::mutex late_mutex;
    for (int i = 0; i < 5; ++i) {
        tries.emplace_back([&, i] {
            SessionBridge& mover = *movers[static_cast<std::size_t>(i)];
            const std::string name = "mover" + std::to_string(i);
            for (int change = 0; change < 4; ++change) {
                const std::string cell = "Cell" + std::to_string(change) + "-" + name;
                const auto asked = std::chrono::steady_clock::now();
                mover.position(100.0f * static_cast<float>(i), 0, cell);
                const bool seen = eventually([&] {
                    const auto cells = listener.bridge.state().cell_table->get();
                    return cells.count(name) != 0 && cells.at(name) == cell;
                }, 1500ms);
                const auto took = std::chrono::steady_clock::now() - asked;
                if (seen && took <= 1500ms) {
                    ++reached;
                } else {
                    const std::lock_guard lock(late_mutex);
                    late.push_back(cell);
                }
                std::this_thread::sleep_until(asked + 6s);
            }
        });
    }
    tries.clear();
    EXPECT_EQ(reached, 20) << testing::PrintToString(late);
    // What each sent that murmurd counts, cell changes, plugin contexts and repeats alike.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (auto& mover : movers) EXPECT_LE(mover->diag()["rate_limited_sent"].get<double>() / seconds, 0.5);
}

TEST(Announcements, ANewcomerToASquareLearnsTheRangesAndCellsOfThePlayersThere) {
    const auto murmur = start_murmur_with_temporary_channels();
    std::vector<std::unique_ptr<SessionBridge>> residents;
    const float ranges[] = {1500, 1800, 1200};
    for (int i = 0; i < 3; ++i) {
        auto resident = std::make_unique<SessionBridge>("resident" + std::to_string(i), murmur->port(), murmur->cert_sha256());
        resident->client.post_json("/audio/voice-range", R"({"range_units":)" + std::to_string(ranges[i]) + "}");
        resident->position(500.0f + 300.0f * static_cast<float>(i), 1000, "Riverwood");
        ASSERT_TRUE(in_channel(*resident, "Riverwood#0|0"));
        residents.push_back(std::move(resident));
    }
    SessionBridge newcomer("newcomer", murmur->port(), murmur->cert_sha256());
    newcomer.position(1000 + 8 * 2100, 1000, "Riverwood");  // far away: nobody tells it anything
    ASSERT_TRUE(in_channel(newcomer, "Riverwood#8|0"));
    // The residents have told each other all, and their message budgets have filled again (a
    // newcomer is told at once only by who has a message or two to spare).
    std::this_thread::sleep_for(10s);
    EXPECT_TRUE(newcomer.bridge.state().source_ranges->get().empty());
    EXPECT_TRUE(newcomer.bridge.state().cell_table->get().empty());

    const auto entered = std::chrono::steady_clock::now();
    newcomer.position(1200, 1200, "Riverwood");
    const bool learned = eventually([&] {
        const auto known_ranges = newcomer.bridge.state().source_ranges->get();
        const auto known_cells = newcomer.bridge.state().cell_table->get();
        for (int i = 0; i < 3; ++i) {
            const std::string name = "resident" + std::to_string(i);
            if (known_ranges.count(name) == 0 || known_ranges.at(name) != ranges[i]) return false;
            if (known_cells.count(name) == 0 || known_cells.at(name) != "Riverwood") return false;
        }
        return true;
    }, 3s);
    EXPECT_TRUE(learned) << testing::PrintToString(newcomer.bridge.state().source_ranges->get())
                         << testing::PrintToString(newcomer.bridge.state().cell_table->get());
    EXPECT_LE(std::chrono::steady_clock::now() - entered, 1500ms);
}

}  // namespace
}  // namespace orvin::test
