// The control API of the real program, over its real socket: every route's answer in the
// start-up state, the hosts and web origins it serves and refuses, cross-origin grants and
// preflights, origins added on the command line, room for a new client under a flood of stalled
// ones, and the status page at the root.
#include "app/bridge_process.hpp"
#include "support/http_client.hpp"
#include "support/route_exchanges.hpp"
#include "support/test_bridge.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace orvin::test {
namespace {
namespace http = boost::beast::http;

// Expected with an Origin header and without one alike: a cache has to know that the answer
// depends on these request headers, or it could hand one origin's grant to another.
constexpr const char* cors_vary = "origin, access-control-request-method, access-control-request-headers";

// GoogleTest builds a new fixture for each test, so each one talks to a program and a port of its
// own. The members rely on their order: `port` is set before `bridge` reads it, and on the way out
// `client` goes before the program is stopped.
class ProgramApi : public testing::Test {
protected:
    void SetUp() override {
        // The child starts in its own time, and a connection made before this line appears could
        // be refused. A failed assertion here also makes GoogleTest skip the test body, which
        // would otherwise use an empty `client`.
        ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << bridge.out();
        client.emplace(port);
    }

    // Back to the start-up state between exchanges that change it.
    void reset() {
        // The answers are not checked here: a post that did not take can show only in a later
        // comparison with an expected body.
        client->post_json("/audio/settings",
                          R"({"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,)"
                          R"("gain_input":1,"gain_output":1})");
        client->post_json("/audio/voice-range", R"({"range_units":2100})");
        client->post_json("/audio/processing", R"({"noise_suppression":true,"echo_cancellation":true,)"
                                               R"("auto_gain":true,"voice_activation":false})");
    }

    HttpAnswer get_with(const std::string& host, const char* path) {
        // Beast writes HTTP versions as two digits, so 11 is HTTP/1.1.
        http::request<http::string_body> request{http::verb::get, path, 11};
        request.set(http::field::host, host);
        return client->send(std::move(request));
    }

    // Sends the POST straight away, though a browser would put a preflight before a cross-origin
    // JSON post. A refusal must therefore come from the handling of the POST itself.
    HttpAnswer post_from(const std::string& origin, const char* path, const std::string& body) {
        http::request<http::string_body> request{http::verb::post, path, 11};
        request.set(http::field::origin, origin);
        request.set(http::field::content_type, "application/json");
        request.body() = body;
        return client->send(std::move(request));
    }

    // Asks as a browser does before a cross-origin JSON post. It names content-type because
    // application/json is not among the types a page may send without asking.
    HttpAnswer preflight_from(const std::string& origin, bool private_network) {
        http::request<http::string_body> request{http::verb::options, "/audio/settings", 11};
        request.set(http::field::origin, origin);
        request.set(http::field::access_control_request_method, "POST");
        request.set(http::field::access_control_request_headers, "content-type");
        // Sent only on request, so that a test can also show that the private-network grant stays
        // out of an answer to a preflight that did not ask for it.
        if (private_network) request.set("Access-Control-Request-Private-Network", "true");
        return client->send(std::move(request));
    }

    static constexpr const char* game_position = R"({"x":1,"y":2,"z":3,"yaw":0,"cell_id":"Riverwood"})";
    std::uint16_t port = free_port();
    BridgeProcess bridge{{"--port", std::to_string(port), "--mumble-username="}};
    // Optional because the connection has to wait for SetUp, after the program listens.
    std::optional<HttpClient> client;
};

// Walks the shared table of exchanges. The reset before each one keeps a row's expected body
// independent of the rows before it, and the trace names the row that failed.
TEST_F(ProgramApi, EveryRouteAnswersAsInTheTable) {
    for (const Exchange& e : route_exchanges()) {
        SCOPED_TRACE(e.name);
        reset();
        http::request<http::string_body> request{e.method, e.path, 11};
        // A null content type leaves the header out altogether, which is a different request from
        // one with an empty header.
        if (e.content_type != nullptr) request.set(http::field::content_type, e.content_type);
        request.body() = e.body;
        const HttpAnswer answer = client->send(std::move(request));
        EXPECT_EQ(answer.status, e.status);
        EXPECT_EQ(answer.body, e.expected_body);
        // None of these requests names an origin, so there is nothing to grant, yet Vary must
        // still be there.
        EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0u);
        EXPECT_EQ(answer.header("vary"), cors_vary);
    }
}

TEST_F(ProgramApi, OnlyItsOwnHostNamesAreServed) {
    const std::string own = std::to_string(port);
    // Host names compare without regard to case, and the IPv6 loopback address takes brackets to
    // set it apart from the port.
    for (const std::string& host : {"127.0.0.1:" + own, "localhost:" + own, "LOCALHOST:" + own, "[::1]:" + own}) {
        EXPECT_EQ(get_with(host, "/health").status, 200u) << host;
        EXPECT_EQ(get_with(host, "/").status, 200u) << host;
    }
    for (const std::string& host : {std::string("evil.example"), "evil.example:" + own, "rebind.test:" + own,
                                     std::string("127.0.0.1"), "127.0.0.1:" + std::to_string(port + 1),
                                     "127.0.0.2:" + own, "localhost.:" + own}) {
        // An API route, the status page and the list of speakers: the refusal must not depend on
        // which kind of route was asked for.
        for (const char* path : {"/health", "/", "/audio/speakers"}) {
            const HttpAnswer refused = get_with(host, path);
            EXPECT_EQ(refused.status, 421u) << host << path;
            EXPECT_EQ(refused.body, R"({"error":"host not allowed"})");
            EXPECT_EQ(refused.header("content-type"), "application/json");
        }
        // The status alone would not show that the handler was kept from running. This body would
        // turn `mute_input` from its start-up true to false, which the comparison after the loop
        // would catch.
        http::request<http::string_body> unmute{http::verb::post, "/audio/settings", 11};
        unmute.set(http::field::host, host);
        unmute.set(http::field::content_type, "application/json");
        unmute.body() = R"({"mute_input":false})";
        EXPECT_EQ(client->send(std::move(unmute)).status, 421u) << host;
    }
    EXPECT_EQ(client->get("/audio/settings").body, default_settings) << "nothing refused changed a setting";

    // RawClient sends the bytes as given, which lets a request go out with no Host at all.
    // HTTP/1.1 requires the header, HTTP/1.0 does not.
    RawClient old_tool(port);
    old_tool.send("GET /health HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old_tool.status_line_until_closed(), "HTTP/1.0 200 OK") << "HTTP/1.0 may leave Host out";
    RawClient no_host(port);
    // HTTP/1.1 keeps a connection open by default, so the request asks for the close that the next
    // line waits for.
    no_host.send("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(no_host.status_line_until_closed(), "HTTP/1.1 400 Bad Request");
}

TEST_F(ProgramApi, WebPagesAreServedOnlyFromThisMachine) {
    // Allowed with no option on the command line: the opaque origin "null", the coui scheme, and
    // loopback names with any port or none.
    for (const char* origin : {"null", "coui://game", "http://127.0.0.1:5173", "http://localhost", "http://[::1]:8080"}) {
        const HttpAnswer answer = post_from(origin, "/audio/settings", R"({"gain_input":2})");
        EXPECT_EQ(answer.status, 200u) << origin;
        // The grant repeats the caller's own origin, not "*", which is why the answer has to vary
        // by origin.
        EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
        EXPECT_EQ(answer.header("vary"), cors_vary);
        // Undoes the gain of 2 just set, otherwise the comparison with `default_settings` at the
        // end would fail because of an allowed post.
        reset();
    }
    // Two of these begin with a loopback name and go on into another domain, so a comparison of
    // prefixes would let them in. The last is a private network address, which is still another
    // machine.
    for (const char* origin : {"https://evil.example", "http://127.0.0.1.evil.example", "http://localhost.evil.example",
                               "http://192.168.1.10"}) {
        // Each of these posts would leave a trace of its own if it were carried out: changed
        // settings, a device error, a position age or a saved file. The checks after the loops
        // look for them one by one.
        for (const auto& [path, body] : {std::pair{"/audio/settings", R"({"mute_input":false,"gain_output":3})"},
                                         std::pair{"/audio/device", R"({"kind":"output","name":"Evil Speakers"})"},
                                         std::pair{"/audio/save", "{}"}, std::pair{"/pos", game_position}}) {
            const HttpAnswer refused = post_from(origin, path, body);
            EXPECT_EQ(refused.status, 403u) << origin << path;
            EXPECT_EQ(refused.body, R"({"error":"origin not allowed"})");
            EXPECT_EQ(refused.headers.count("access-control-allow-origin"), 0u);
        }
        // Without a grant a browser would only withhold the answer from the page; here the program
        // must refuse the request itself.
        http::request<http::string_body> read{http::verb::get, "/audio/speakers", 11};
        read.set(http::field::origin, origin);
        EXPECT_EQ(client->send(std::move(read)).status, 403u) << "nor may it read who is around";
    }
    EXPECT_EQ(client->get("/audio/settings").body, default_settings);
    EXPECT_EQ(client->get("/audio/diag").body.find(R"("playback_error":"Evil)"), std::string::npos);
    EXPECT_NE(client->get("/health").body.find(R"("last_pos_age_ms":null)"), std::string::npos) << "no position taken";
    if (!program_under_test().windows) {
        // Wine keeps its own application-data folder; on Linux it is the test's sandbox.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sandbox_appdata()) / "tessaland" / "voice.json"));
    }
}

TEST_F(ProgramApi, PreflightsGrantOnlyAllowedOriginsAndPrivateNetworkAccessToThem) {
    const HttpAnswer allowed = preflight_from("http://127.0.0.1:5173", false);
    EXPECT_EQ(allowed.status, 200u);
    EXPECT_EQ(allowed.header("access-control-allow-origin"), "http://127.0.0.1:5173");
    // Methods and headers are granted with a wildcard while the origin is named exactly, so the
    // origin is what limits access. Browsers take "*" as a wildcard only for requests without
    // credentials.
    EXPECT_EQ(allowed.header("access-control-allow-methods"), "*");
    EXPECT_EQ(allowed.header("access-control-allow-headers"), "*");
    EXPECT_EQ(allowed.header("vary"), cors_vary);
    // The preflight did not ask for private-network access, so the answer must not offer it.
    EXPECT_EQ(allowed.headers.count("access-control-allow-private-network"), 0u);

    const HttpAnswer private_network = preflight_from("coui://game", true);
    EXPECT_EQ(private_network.status, 200u);
    EXPECT_EQ(private_network.header("access-control-allow-origin"), "coui://game");
    EXPECT_EQ(private_network.header("access-control-allow-private-network"), "true");

    // Asking for private-network access must neither turn the refusal into a grant nor add a
    // single grant header to it.
    for (const bool asks_private_network : {false, true}) {
        const HttpAnswer refused = preflight_from("https://evil.example", asks_private_network);
        EXPECT_EQ(refused.status, 403u);
        for (const char* grant : {"access-control-allow-origin", "access-control-allow-methods",
                                  "access-control-allow-headers", "access-control-allow-private-network"}) {
            EXPECT_EQ(refused.headers.count(grant), 0u) << grant;
        }
    }
}

TEST_F(ProgramApi, HealthAndTheStatusPage) {

    const HttpAnswer health = client->get("/health");
    EXPECT_EQ(health.status, 200u);
    // Only this field is compared, as others in the same answer, such as the age of the last
    // position, depend on the moment.
    EXPECT_NE(health.body.find(R"("bridge":"ok")"), std::string::npos) << health.body;

    const HttpAnswer page = client->get("/");
    EXPECT_EQ(page.status, 200u);
    // A prefix is enough, since a charset may follow the media type.
    EXPECT_TRUE(page.header("content-type").starts_with("text/html")) << page.header("content-type");
    EXPECT_NE(page.body.find("<html"), std::string::npos);
}

// Starts its own program because the fixture's has no extra origins. The option is given twice,
// once with the value as a separate argument and once after "=", and both values must count.
TEST(ProgramOrigins, ALauncherPageOnAWebsiteCanBeAllowedByName) {
    const auto port = free_port();
    BridgeProcess bridge({"--port", std::to_string(port), "--mumble-username=", "--allow-origin",
                          "https://launcher.example", "--allow-origin=HTTPS://Tools.Example:8443"});
    ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << bridge.err();
    HttpClient client(port);
    const auto settings_from = [&](const char* origin) {
        http::request<http::string_body> request{http::verb::get, "/audio/settings", 11};
        request.set(http::field::origin, origin);
        return client.send(std::move(request));
    };
    // Tools.Example was given in mixed case but browsers send scheme and host in lower case, so
    // the match must ignore case. The localhost origin shows that named origins add to the
    // built-in ones and do not replace them.
    for (const char* origin : {"https://launcher.example", "https://tools.example:8443", "http://localhost:3000"}) {
        const HttpAnswer answer = settings_from(origin);
        EXPECT_EQ(answer.status, 200u) << origin;
        EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
    }
    // The first three differ from the allowed launcher in one part each: the scheme, the port, the
    // host. An https origin without a port means 443, so 444 is another origin.
    for (const char* origin : {"http://launcher.example", "https://launcher.example:444", "https://www.launcher.example",
                               "https://evil.example"}) {
        EXPECT_EQ(settings_from(origin).status, 403u) << origin;
    }
}

// An origin is a scheme, a host and perhaps a port, so even a lone trailing slash is too much.
// "null" is refused as an option value although it is accepted as a request's origin.
TEST(ProgramOrigins, AnAllowedOriginMustBeAnOriginAndNothingMore) {
    for (const char* value : {"https://launcher.example/ui", "https://launcher.example/", "launcher.example", "*",
                              "null", "https://", "https://user@launcher.example", "https://launcher.example:99999"}) {
        BridgeProcess bridge({"--port", std::to_string(free_port()), "--allow-origin", value});
        // `wait_exit` gives -2 for a program that is still running, which also differs from 0; the
        // two checks below tell a refusal from a program that went on to serve.
        EXPECT_NE(bridge.wait_exit(), 0) << value;
        EXPECT_NE(bridge.err().find("--allow-origin"), std::string::npos) << bridge.err();
        EXPECT_EQ(bridge.out().find("listening"), std::string::npos) << value;
    }
}

// The program's established connections, counted from the system's socket table on its side
// (local port `port`), accepted or waiting in the listen queue.
std::size_t established_on(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    std::size_t count = 0;
    // Four hexadecimal digits and the terminating zero. The table pads ports to four upper-case
    // digits: 19999 is 4E1F and 80 is 0050.
    char local_port[5];
    std::snprintf(local_port, sizeof local_port, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 01 is an established connection. On loopback both ends appear in the table, and
        // the client's end has this port in the remote column, so matching the local one counts a
        // connection once.
        if (state == "01" && local.ends_with(std::string(":") + local_port)) ++count;
    }
    return count;
}

TEST(ProgramConnections, AFloodOfStalledRequestsLeavesRoomForANewClient) {
    // The 200 clients below go 72 past this number, so the program cannot keep them all and pass.
    constexpr std::size_t cap = 128;
    const auto port = free_port();
    BridgeProcess bridge({"--port", std::to_string(port), "--mumble-username="});
    ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << bridge.err();
    // Holding the clients to the end of the test keeps their side open, so a drop in the count is
    // the program's doing.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 200; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port));
        // Nothing follows the host line, so the program is left waiting for the rest of the
        // request.
        stalled.back()->send("GET /health HTTP/1.1\r\n" + host_line(port));
    }
    // Taken before the client is built, so that time spent connecting counts as waiting too.
    const auto asked = std::chrono::steady_clock::now();
    HttpClient fresh(port);
    const HttpAnswer health = fresh.get("/health");
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(health.status, 200u);
    EXPECT_LT(waited, std::chrono::seconds(program_under_test().patience)) << "served at once, not after a deadline";
    // Closing surplus connections may lag behind the answer, so the count gets up to two seconds
    // to come down.
    EXPECT_TRUE(eventually([&] { return established_on(port) <= cap; }, std::chrono::seconds(2)))
        << established_on(port) << " connections open";
}

}  // namespace
}  // namespace orvin::test
