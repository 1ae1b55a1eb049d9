// The real program as a process: banner, help, version, refused options, a port already in
// use, and Ctrl-C. The same suite runs against the Windows program under Wine when
// ORVIN_WINDOWS_PROGRAM names its .exe.
#include "app/bridge_process.hpp"
#include "support/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace orvin::test {
namespace {

// Wine hands SIGINT to a Windows program as Ctrl-C; Windows has no SIGTERM.
std::vector<int> stop_signals() {
    if (program_under_test().windows) return {SIGINT};
    return {SIGINT, SIGTERM};
}

TEST(BridgeProcess, AnnouncesItselfServesAndStopsWithStatusZeroOnCtrlC) {
    // Each signal gets a fresh program and port, as the first program has ended by the time the
    // second signal is tried.
    for (int sig : stop_signals()) {
        const auto port = std::to_string(free_port());
        // The log file's folder does not exist, and start-up must go on all the same with no more
        // than a note on the console.
        BridgeProcess bridge({"--port", port, "--mumble-username=", "--log-file", "/nonexistent/bridge.log"});
        ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + port)) << bridge.out();
        // Taken once the program listens, so the start-up lines checked against this copy must
        // have been printed before that point.
        const std::string out = bridge.out();
        EXPECT_NE(out.find("==== orvin-mumble-bridge v0.17.2 starting on 127.0.0.1:" + port + " ===="), std::string::npos);
        EXPECT_NE(out.find("[boot] Features: Ping TCP-only stats, playback fallback, hot-swap input/output, CORS, telemetry"),
                  std::string::npos);
        EXPECT_NE(out.find("--log-file provisto (/nonexistent/bridge.log): MVP usa solo stdout; el launcher redirige el stream."),
                  std::string::npos);
        // Start-up's line, on start-up's target, speaking for the session it does not start.
        EXPECT_NE(out.find("orvin_mumble_bridge] [mumble-client] no --mumble-username set, skipping voice connect (audio off)"),
                  std::string::npos)
            << out;
        // The test posts no position, so the watchdog's interval runs out. Its line comes after
        // the copy in `out` was taken, hence a wait on the live console.
        EXPECT_TRUE(bridge.wait_for_output("watchdog: no pos in >5000ms → positional audio cleared"));
        bridge.signal(sig);
        // A program killed by the signal itself would give -1, so 0 shows that it caught the
        // signal and ended in order.
        EXPECT_EQ(bridge.wait_exit(), 0);
        EXPECT_NE(bridge.out().find("shutdown signal received"), std::string::npos);
    }
}

TEST(BridgeProcess, PortInUseEndsWithStatusOneAfterTheBanner) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, and the acceptor holds it until the test ends, so
    // the program cannot bind it.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
    const auto port = std::to_string(taken.local_endpoint().port());
    BridgeProcess bridge({"--port", port});
    EXPECT_EQ(bridge.wait_exit(), 1);
    EXPECT_NE(bridge.out().find("starting on 127.0.0.1:" + port), std::string::npos);
    // Compared whole, so nothing else may reach the error stream, while the banner must already be
    // on standard output.
    EXPECT_EQ(bridge.err(), "Error: Address already in use\n");
}

// The side that closes a TCP connection first keeps its port in TIME_WAIT for a while, and a plain
// bind to that port would then fail. The second program must get past that.
TEST(BridgeProcess, RestartsOnTheSamePortRightAfterClosingAKeepAliveConnection) {
    const auto port = free_port();
    {
        BridgeProcess first({"--port", std::to_string(port)});
        ASSERT_TRUE(first.wait_for_output("listening on http://127.0.0.1:"));
        HttpClient client(port);
        // The request leaves a kept-alive connection open, so there is one for the program to
        // close when it is stopped.
        ASSERT_EQ(client.get("/health").status, 200u);
        first.signal(SIGINT);  // the bridge closes the kept-alive connection first
        ASSERT_EQ(first.wait_exit(), 0);
    }
    BridgeProcess second({"--port", std::to_string(port)});
    EXPECT_TRUE(second.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << second.err();
    EXPECT_EQ(second.err(), "");
}

TEST(BridgeProcess, HelpAndVersion) {
    BridgeProcess help({"--help"});
    EXPECT_EQ(help.wait_exit(), 0);
    const std::string text = help.out();
    // Looks for fragments, defaults such as 19999 and 64738 among them, and so does not depend on
    // how the help is laid out.
    for (const char* expected :
         {"--port PORT", "19999", "Puerto HTTP a bindear en 127.0.0.1", "--log-file LOG_FILE", "--watchdog-ms WATCHDOG_MS",
          "5000", "--mumble-username MUMBLE_USERNAME", "--mumble-host MUMBLE_HOST", "Host del Mumble server",
          "--mumble-port MUMBLE_PORT", "64738", "Puerto del Mumble server", "--mumble-channel PATH",
          "Si no llegó /pos en este intervalo, desactivar positional audio"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    BridgeProcess version({"--version"});
    EXPECT_EQ(version.wait_exit(), 0);
    // The whole output, so the version comes without a banner.
    EXPECT_EQ(version.out(), "orvin-mumble-bridge 0.17.2\n");
}

TEST(BridgeProcess, InvalidOptionsAreRefusedByTheParser) {
    // 65536 is one past the highest port, and "-p" shows that `--port` has no short form.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "65536"}, {"--port", "abc"}, {"--watchdog-ms", "-5"}, {"--unknown"}, {"-p", "1"}}) {
        BridgeProcess bridge(args);
        const int status = bridge.wait_exit();
        EXPECT_NE(status, 0) << args.front();
        // A program that took the bad option and kept running would give -2, which passes the
        // check above, so it is ruled out separately.
        EXPECT_NE(status, -2) << args.front();
        EXPECT_EQ(bridge.out().find("listening"), std::string::npos);
    }
}

TEST(BridgeProcess, NumbersAreDecimalDigitsOnly) {
    // C literals, signs, spaces and values beyond the type would otherwise bind other ports
    // or wrap around.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "0x4E1F"}, {"--port", "+19999"}, {"--port", " 19999"},
             {"--mumble-port", "0x10"}, {"--watchdog-ms", "1e3"},
             {"--watchdog-ms", "99999999999999999999"}, {"--port", "65536"}}) {
        // 0x4E1F is 19999 in hexadecimal, a valid port if C's notation were accepted.
        BridgeProcess bridge(args);
        EXPECT_NE(bridge.wait_exit(), 0) << args[1];
        // Position 0 means the error stream starts with this message, which repeats the option and
        // the value as typed, a leading space included.
        EXPECT_EQ(bridge.err().find("Could not convert: " + args[0] + " = " + args[1]), 0u) << bridge.err();
        EXPECT_EQ(bridge.out().find("listening"), std::string::npos) << args[1];
    }
}

// C reads a leading zero as octal: with port 40000, "0040000" would become 16384.
TEST(BridgeProcess, LeadingZerosStayDecimal) {
    const auto port = free_port();
    BridgeProcess bridge({"--port", "00" + std::to_string(port)});
    // The line end in the expected text keeps a longer number from matching, as 40000 would for
    // 4000.
    EXPECT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port) + "\n")) << bridge.out();
}

}  // namespace
}  // namespace orvin::test
