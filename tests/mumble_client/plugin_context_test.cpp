// The bridge announces the plugin context that a Mumble client linked to its Link block would
// send, so that murmurd forwards positions between the two: a client in the same cell gets the
// bridge's position with its voice, a client elsewhere gets the voice alone.
#include "support/audio_bridge.hpp"
#include "support/mumble_peers.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"

#include "local/link_context.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// Waits (bounded) for a forwarded voice packet whose position is present or absent as asked.
testing::AssertionResult voice_arrives(LinkedPeer& peer, bool with_position) {
    const auto position_came = [&]() -> std::optional<bool> {
        const auto voice = peer.next_voice(1s);
        if (!voice) return std::nullopt;
        return voice->position_info.has_value();
    };
    return wait_until(with_position ? "voice with a position" : "voice without a position", position_came,
                      std::optional<bool>(with_position), 12s);
}

TEST(PluginContext, PositionsFlowBetweenTheBridgeAndALinkedClientInTheSameCell) {
    PulseServer pulse{{"Orvin Speakers"}};  // its monitor is the microphone: steady silence
    MurmurServer murmur;
    murmur.start();
    MicBridge alice("alice", murmur);
    ASSERT_TRUE(wait_until("alice logged in", [&] { return alice.bridge.logged_in(); }, true, 8s));
    ASSERT_EQ(alice.client.post_json("/pos", R"({"x":1,"y":2,"z":3,"yaw":0,"cell_id":"Riverwood"})").status, 200);

    LinkedPeer bob(murmur, "bob", local::plugin_context("Riverwood"));
    EXPECT_TRUE(voice_arrives(bob, true)) << "same cell: the position comes along";
    bob.set_plugin_context(local::plugin_context("Whiterun"));
    EXPECT_TRUE(voice_arrives(bob, false)) << "another cell: the voice alone";
    // The bridge follows its player into the client's cell.
    ASSERT_EQ(alice.client.post_json("/pos", R"({"x":1,"y":2,"z":3,"yaw":0,"cell_id":"Whiterun"})").status, 200);
    EXPECT_TRUE(voice_arrives(bob, true)) << "same cell again";
}

}  // namespace
}  // namespace orvin::test
