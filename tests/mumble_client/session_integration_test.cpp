// Bridges against a real murmurd on loopback: login, roster and announcements, voice through
// the tunnel and over UDP, the UDP fallback, and the ways a connection fails and comes back.
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/mumble_peers.hpp"
#include "support/mumble_user.hpp"
#include "support/session_bridge.hpp"
#include "support/murmur_server.hpp"
#include "support/test_audio.hpp"
#include "support/test_bridge.hpp"
#include "support/udp_relay.hpp"
#include "support/wait_until.hpp"

#include "local/client_certificate.hpp"
#include "platform/files.hpp"
#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"
#include "transport/loss_estimate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

TEST(MumbleSession, LogsInAndReportsTheConnection) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(wait_until("alice logged in", [&] { return alice.bridge.logged_in(); })) << murmur.log_text();
    const auto diag = alice.diag();
    EXPECT_EQ(diag["mumble_connected"], true);
    EXPECT_EQ(diag["capture_ok"], true);
    EXPECT_EQ(diag["playback_ok"], false);
    EXPECT_EQ(diag["playback_error"], "no test playback device");
    // What nothing but the log tells: the steps of the login, and the server's welcome.
    ASSERT_TRUE(logs.wait_for("✓ ServerSync — session=")) << logs.text();
    const std::string text = logs.text();
    for (const std::string& line :
         {"[mumble-client] connecting to 127.0.0.1:" + std::to_string(murmur.port()) + " as alice",
          std::string("[mumble-client] TLS handshake OK"), std::string("[mumble-client] Authenticate sent, awaiting ServerSync"),
          std::string("welcome=\"Welcome to the orvin test server\""), std::string("channel: id=0 name=\"Root\"")}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(MumbleSession, TwoBridgesLearnEachOthersRangeAndCell) {
    MurmurServer murmur;
    murmur.start();
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    auto bob = std::make_unique<SessionBridge>("bob", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(wait_until("alice and bob knowing each other",
                           [&] { return alice.knows("bob") && bob->knows("alice"); }));

    ASSERT_EQ(alice.client.post_json("/audio/voice-range", R"({"range_units":750.5})").status, 200u);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until("alice's range at bob", [&] { return bob->client.get("/audio/source-range").body; },
                           R"({"ranges":{"alice":750.0}})", 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2100ms);

    alice.client.post_json("/pos", R"({"x":1,"y":2,"z":3,"yaw":0,"cell_id":"Riverwood"})");
    EXPECT_TRUE(wait_until("alice's cell at bob", [&] { return bob->bridge.state().cell_table->get(); },
                           [](const auto& cells) {
                               return cells.contains("alice") && cells.at("alice") == "Riverwood";
                           }));

    bob.reset();
    EXPECT_TRUE(wait_until("alice forgetting bob", [&] { return alice.knows("bob"); }, false));
}

TEST(MumbleSession, VoiceGoesThroughTheTunnelThenOverUdp) {
    MurmurServer murmur;
    murmur.start();
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    SessionBridge bob("bob", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(wait_until("alice and bob knowing each other",
                           [&] { return alice.knows("bob") && bob.knows("alice"); }));

    // Before the server has answered a UDP ping the first spurt uses the tunnel.
    alice.talk(20);
    EXPECT_TRUE(wait_until("20 frames heard by bob", [&] { return bob.audio->received(); },
                           [](std::uint64_t n) { return n >= 20; }));
    EXPECT_EQ(alice.diag()["voice_packets_sent"], 20);
    EXPECT_GE(bob.diag()["voice_packets_recv"].get<int>(), 20);

    ASSERT_TRUE(wait_until("alice's voice on UDP", [&] { return alice.diag()["voice_transport"]; }, "udp"));
    const auto before = alice.diag();
    EXPECT_GE(before["udp_good"].get<int>(), 1);
    EXPECT_EQ(before["udp_transport_flips"], 1);

    const std::uint64_t received_before = bob.audio->received();
    alice.talk(20);
    EXPECT_TRUE(wait_until("20 more frames heard by bob", [&] { return bob.audio->received(); },
                           [&](std::uint64_t n) { return n >= received_before + 20; }));
    const auto after = alice.diag();
    EXPECT_EQ(after["voice_packets_sent"], 40);
    EXPECT_GE(after["udp_packets_sent"].get<int>() - before["udp_packets_sent"].get<int>(), 20);
    EXPECT_GE(after["udp_ping_ms"].get<double>(), 0.0);
}

MurmurServer& started(MurmurServer& murmur) {
    murmur.start();
    return murmur;
}

// Alice reaches murmurd through a relay that can cut or spoil her datagrams; Bob goes straight.
class RelayedSession : public testing::Test {
protected:
    MurmurServer murmur;
    UdpRelay relay{started(murmur).port()};
    SessionBridge alice{"alice", relay.port(), murmur.cert_sha256()};
    SessionBridge bob{"bob", murmur.port(), murmur.cert_sha256()};

    testing::AssertionResult both_on_udp() {
        return wait_until("alice's and bob's voice on UDP", [&] {
            return std::pair(alice.diag()["voice_transport"], bob.diag()["voice_transport"]);
        }, std::pair(nlohmann::json("udp"), nlohmann::json("udp")));
    }
};

TEST_F(RelayedSession, LostUdpRepliesSendNewSpurtsThroughTheTunnel) {
    const auto transport = [&] { return alice.diag()["voice_transport"]; };
    ASSERT_TRUE(wait_until("alice's voice on UDP", transport, "udp"));
    EXPECT_EQ(alice.diag()["udp_transport_flips"], 1);

    relay.cut(true);
    ASSERT_TRUE(wait_until("alice's voice back in the tunnel", transport, "tcp-tunnel", 13s));
    EXPECT_EQ(alice.diag()["udp_transport_flips"], 2);
    const std::uint64_t to_server = relay.forwarded_to_target();
    const std::uint64_t received_before = bob.audio->received();
    alice.talk(20);
    EXPECT_TRUE(wait_until("20 more frames heard by bob", [&] { return bob.audio->received(); },
                           [&](std::uint64_t n) { return n >= received_before + 20; }));
    EXPECT_EQ(relay.forwarded_to_target(), to_server);  // nothing passed the cut relay

    relay.cut(false);
    ASSERT_TRUE(wait_until("alice's voice on UDP again", transport, "udp", 5s));
    EXPECT_EQ(alice.diag()["udp_transport_flips"], 3);
    const std::uint64_t forwarded = relay.forwarded_to_target();
    alice.talk(20);
    EXPECT_GE(relay.forwarded_to_target() - forwarded, 20u);
}

TEST_F(RelayedSession, CryptResyncBringsUdpVoiceBackAfterALongBurstOfLoss) {
    LogCapture logs;
    ASSERT_TRUE(both_on_udp());

    std::atomic<bool> talking{true};
    std::jthread talker([&] {
        while (talking) {
            bob.audio->feed();
            std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_TRUE(wait_until("50 frames heard by alice", [&] { return alice.audio->received(); },
                           [](std::uint64_t n) { return n > 50; }));

    // More than 256 datagrams lost in a row: the nonce byte wraps and alice's decryption falls
    // out of step with the server's encryption.
    const int good = alice.diag()["udp_good"].get<int>();
    relay.drop_to_client(400);
    // Only the log tells that alice asked for the server's nonce.
    ASSERT_TRUE(logs.wait_for("[mumble-client] UDP no descifra desde hace 5 s — pidiendo resync", 20s)) << logs.text();
    EXPECT_TRUE(wait_until("alice decrypting the server's datagrams again",
                           [&] { return alice.diag()["udp_good"].get<int>(); }, [&](int n) { return n > good + 50; }));
    const std::uint64_t received = alice.audio->received();
    EXPECT_TRUE(wait_until("50 more frames heard by alice", [&] { return alice.audio->received(); },
                           [&](std::uint64_t n) { return n > received + 50; }, 5s));
    talking = false;
}

// The loss the voice's redundancy is made for: what the server says it missed of ours, in its
// answers to the keep-alive, and what we missed of its datagrams. A clean path keeps the least.
TEST_F(RelayedSession, TheExpectedLossFollowsTheServersReportsAndOurOwnCount) {
    ASSERT_TRUE(both_on_udp());
    const auto expected_loss = [](SessionBridge& b) { return b.bridge.state().stats->expected_loss_percent.load(); };
    EXPECT_EQ(expected_loss(alice), transport::least_expected_loss);

    relay.impair_to_target(0.1);
    relay.impair_to_client(0.1, 0ms);
    std::atomic<bool> talking{true};
    std::jthread talkers([&] {
        while (talking) {
            alice.audio->feed();
            bob.audio->feed();
            std::this_thread::sleep_for(10ms);
        }
    });
    // About 10 % each way; the first report after the loss began already shows most of it.
    EXPECT_TRUE(wait_until("alice's expected loss", [&] { return expected_loss(alice); },
                           [](std::uint32_t percent) { return percent >= 14; }, 15s));
    EXPECT_LE(expected_loss(alice), transport::most_expected_loss);
    EXPECT_EQ(expected_loss(bob), transport::least_expected_loss);
    talking = false;
}

TEST(MumbleSession, ServerLossIsRetriedEveryFiveSecondsAndStateIsKept) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(wait_until("alice logged in", [&] { return alice.bridge.logged_in(); }));
    alice.client.post_json("/audio/source-range", R"({"name":"carol","range_units":300})");

    murmur.kill_hard();  // no TLS close notification: the read-failure path
    ASSERT_TRUE(wait_until("alice disconnected", [&] { return alice.diag()["mumble_connected"]; }, false));
    // The reconnect loop's lines, with the cause of each failure.
    EXPECT_TRUE(logs.wait_for("[mumble-client] error: stream read: ")) << logs.text();
    ASSERT_TRUE(logs.wait_for("[mumble-client] error: connect 127.0.0.1:", 7s)) << logs.text();
    EXPECT_NE(logs.text().find("\n\nCaused by:\n    Connection refused"), std::string::npos) << logs.text();

    murmur.restart();
    ASSERT_TRUE(wait_until("alice logged in again", [&] { return alice.bridge.logged_in(); }, true, 12s));
    EXPECT_EQ(alice.diag()["mumble_connected"], true);
    EXPECT_EQ(alice.bridge.state().source_ranges->get().at("carol"), 300.0f);
}

// Its first capture start throws, as a fault nobody foresaw deep in the audio path would.
class AudioThatThrowsOnce final : public mumble_client::SessionAudio {
public:
    explicit AudioThatThrowsOnce(boost::asio::any_io_executor executor) : inner_(std::move(executor)) {}
    Result<mumble_client::CaptureStart> start_capture() override {
        // exchange() returns the previous value: false on the first call, which throws, and true
        // from then on, so later sessions reach the real TestAudio. Being atomic, it lets just one
        // caller throw.
        if (!thrown_.exchange(true)) throw std::runtime_error("capture exploded");
        return inner_.start_capture();
    }
    Result<std::shared_ptr<state::MixerStatus>> start_playback() override { return inner_.start_playback(); }
    std::unique_ptr<mumble_client::VoiceReceiver> new_voice_receiver(std::shared_ptr<state::MixerStatus> mixer,
                                                                      boost::asio::any_io_executor executor) override {
        return inner_.new_voice_receiver(std::move(mixer), std::move(executor));
    }

private:
    TestAudio inner_;
    std::atomic<bool> thrown_{false};
};

TEST(MumbleSession, ASessionThatThrowsIsRetriedLikeOneThatFailed) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    TestBridge bridge("alice");
    bridge.start_session({"127.0.0.1", murmur.port(), "alice", murmur.cert_sha256(), {}},
                         std::make_shared<AudioThatThrowsOnce>(bridge.io().get_executor()));
    ASSERT_TRUE(logs.wait_for(
        "[mumble-client] error: the session failed unexpectedly\n\nCaused by:\n    capture exploded — retry in 5s"))
        << logs.text();
    EXPECT_TRUE(wait_until("alice logged in", [&] { return bridge.logged_in(); }, true, 12s));
}

// Both ends look alike in the state (disconnected, then a retry); the log tells them apart.
TEST(MumbleSession, CleanAndAbruptClosesTakeTheirOwnPaths) {
    LogCapture logs;
    MurmurServer murmur;  // only lends its certificate to the closing server
    ClosingServer server(murmur);
    SessionBridge alice("alice", server.port(), murmur.cert_sha256());
    ASSERT_TRUE(logs.wait_for("[mumble-client] connection closed normally — read 0 packets total")) << logs.text();
    EXPECT_TRUE(logs.wait_for("[mumble-client] disconnected normally, retry in 5s"));
    EXPECT_EQ(logs.count("stream read FAILED"), 0u);

    murmur.start();
    SessionBridge bob("bob", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(wait_until("bob logged in", [&] { return bob.bridge.logged_in(); }));
    murmur.stop();  // murmurd closes without a TLS close notification
    ASSERT_TRUE(logs.wait_for("[mumble-client] stream read FAILED after ")) << logs.text();
    EXPECT_TRUE(logs.wait_for("[mumble-client] error: stream read: stream truncated — retry in 5s"));
}

TEST(MumbleSession, HostileMessagesNeitherEndTheConnectionNorForgeLogLines) {
    LogCapture logs;
    MurmurServer murmur;  // only lends its certificate
    // A tunnelled voice packet of an unknown codec (header type 5), then a chat line that tries to
    // start a log line of its own.
    std::vector<std::uint8_t> bad_voice{0, 1, 0, 0, 0, 3, 0xA0, 0x01, 0x02};
    // The first frame is type 1 with length 3 and payload A0 01 02, where 0xA0 >> 5 = 5 is the
    // codec. Sending the chat line behind it shows that reading goes on after the bad packet.
    ClosingServer server(murmur, 0,
                         {bad_voice, transport::encode_control_frame(transport::make_text_message(
                                         "hi\n[2026-12-15 00:00:00.000] [orvin_mumble_bridge::mumble_client] [error] fake"))});
    SessionBridge alice("alice", server.port(), murmur.cert_sha256());
    ASSERT_TRUE(logs.wait_for("[mumble-client] connection closed normally — read 1 packets total")) << logs.text();
    EXPECT_EQ(logs.count("stream read FAILED"), 0u);
    // The line break must appear as a backslash and an n, which keeps the whole message inside its
    // quotes on one log line.
    EXPECT_EQ(logs.count("msg=\"hi\\n[2026-12-15 00:00:00.000] [orvin_mumble_bridge::mumble_client] [error] fake\""), 1u)
        << logs.text();
    // A real line break before the date would mean that the message had started a line of its own.
    EXPECT_EQ(logs.count("\n[2026-12-15 00:00:00.000]"), 0u);
}

TEST(MumbleSession, NameHeldByAnotherClientIsRejected) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    // Has to connect before alice's bridge, so that the server finds the name taken.
    NameHolder holder(murmur, "alice");
    SessionBridge alice("alice", murmur.port(), murmur.cert_sha256());
    ASSERT_TRUE(logs.wait_for("[mumble-client] error: server rejected: UsernameInUse ")) << logs.text();
    // The refusal has its own error; the connection closing after it must not be reported as a
    // failed read as well.
    EXPECT_EQ(logs.count("stream read FAILED"), 0u);
}

// The server knows a user by the certificate it shows: the bridge keeps its own across restarts,
// and a broken file gives it a new one.
TEST(MumbleSession, TheClientCertificateIsKeptAcrossRestartsAndABrokenOneReplaced) {
    MurmurServer murmur;
    murmur.start();
    MumbleUser observer(murmur, {"observer", "", std::nullopt});
    const std::filesystem::path file = test_certificate_path("carol");
    std::filesystem::remove(file);
    // One login of carol: the hash murmurd tells everybody in carol's UserState.
    const auto one_session = [&] {
        std::string hash;
        {
            SessionBridge carol("carol", murmur.port(), murmur.cert_sha256());
            observer.pump_until([&] {
                const auto seen = observer.user("carol");
                if (seen) hash = seen->hash;
                return !hash.empty();
            });
        }
        EXPECT_TRUE(observer.pump_until([&] { return !observer.user("carol"); })) << "carol did not leave";
        return hash;
    };

    const std::string first = one_session();
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first, local::identity_from_text(*platform::read_whole_file(file))->sha1_hex);
    EXPECT_EQ(one_session(), first);

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "-----BEGIN PRIVATE KEY-----\nbroken\n";
    const std::string replaced = one_session();
    EXPECT_NE(replaced, first);
    EXPECT_EQ(replaced, local::identity_from_text(*platform::read_whole_file(file))->sha1_hex);
}

TEST(MumbleSession, ServerWithAnotherCertificateFailsTheHandshake) {
    LogCapture logs;
    MurmurServer murmur;
    murmur.start();
    // A digest that belongs to no certificate of this server, so the comparison must fail although
    // the server works normally.
    const CertDigest pin = generate_unrelated_pin();
    SessionBridge alice("alice", murmur.port(), pin);
    ASSERT_TRUE(logs.wait_for("[mumble-client] error: tls handshake\n\nCaused by:\n    ")) << logs.text();
    const std::string text = logs.text();
    EXPECT_NE(text.find("mumble server cert sha256 mismatch: got ["), std::string::npos) << text;
    // The expected digest is printed in the same list form as the received one, so the two can be
    // compared by eye.
    EXPECT_NE(text.find(", expected " + mumble_client::digest_list_text(pin) + " — retry in 5s"), std::string::npos) << text;
    // The mismatch ends the handshake itself, so the success line, which comes before Authenticate
    // is sent, must be missing.
    EXPECT_EQ(text.find("TLS handshake OK"), std::string::npos);
    EXPECT_EQ(alice.diag()["mumble_connected"], false);
}

}  // namespace
}  // namespace orvin::test
