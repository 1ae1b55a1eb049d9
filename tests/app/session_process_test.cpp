// The program's Mumble session against murmurd with the certificate its build is pinned to
// (ORVIN_PROGRAM_SERVER_CERT names it; without it the test skips): it logs in and confirms UDP,
// keeps its client certificate beside voice.json, learns another bridge's voice range and cell,
// is back after the server restarted, and refuses the same address with another certificate.
#include "app/bridge_process.hpp"
#include "support/murmur_server.hpp"
#include "support/session_bridge.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

TEST(ProgramSession, LogsInLearnsAnotherBridgeReconnectsAndRefusesAnotherCertificate) {
    const auto certificate = pinned_server_certificate();
    if (!certificate) GTEST_SKIP() << "ORVIN_PROGRAM_SERVER_CERT names no certificate the program is pinned to";
    MurmurOptions options;
    options.certificate = CertificateFiles{*certificate / "cert.pem", *certificate / "key.pem"};
    MurmurServer murmur(options);
    murmur.start();
    // A bridge of this build in the same cell, announcing a range of its own.
    SessionBridge other("other-bridge", murmur.port(), murmur.cert_sha256());
    other.position(100, 0, "Riverwood");
    other.client.post_json("/audio/voice-range", R"({"range_units":1500})");

    const std::uint16_t port = free_port();
    BridgeProcess program({"--port", std::to_string(port), "--mumble-username", "program", "--mumble-host",
                           "127.0.0.1", "--mumble-port", std::to_string(murmur.port())});
    ASSERT_TRUE(program.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << program.out();
    HttpClient api(port);
    const auto connected = [&] { return get_json(api, "/audio/diag")["mumble_connected"] == true; };
    EXPECT_TRUE(eventually([&] { return connected() && get_json(api, "/audio/diag")["voice_transport"] == "udp"; }, 30s))
        << "no session with UDP: " << api.get("/audio/diag").body << program.out();

    // The client certificate it made at its start, and the log naming it by its SHA-1.
    EXPECT_TRUE(holds_client_certificate(program_preferences_folder() / "voice-cert.pem")) << program_preferences_folder();
    EXPECT_NE(program.out().find("client certificate "), std::string::npos) << program.out();
    EXPECT_NE(program.out().find("(SHA-1 "), std::string::npos) << program.out();

    EXPECT_TRUE(eventually([&] { return get_json(api, "/audio/source-range")["ranges"]["other-bridge"] == 1500; }, 15s))
        << api.get("/audio/source-range").body;
    EXPECT_TRUE(eventually([&] {
        const nlohmann::json speakers = get_json(api, "/audio/speakers");
        for (const auto& speaker : speakers["speakers"]) {
            if (speaker["name"] == "other-bridge" && speaker["cell"] == "Riverwood") return true;
        }
        return false;
    }, 15s)) << api.get("/audio/speakers").body;

    murmur.stop();
    EXPECT_TRUE(eventually([&] { return !connected(); }, 15s)) << "the server's loss went unseen";
    murmur.start();
    EXPECT_TRUE(eventually(connected, 15s)) << "no reconnection after the server restarted: " << program.out();

    // The same address with another certificate: the pin refuses it, which only the log says.
    murmur.restart_with_fresh_certificate();
    EXPECT_TRUE(eventually([&] { return program.out().find("invalid peer certificate") != std::string::npos; }, 15s))
        << program.out();
    EXPECT_FALSE(connected());
}

}  // namespace
}  // namespace orvin::test
