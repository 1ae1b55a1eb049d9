// The control API through a real HTTP client against the running server.
#include "support/http_client.hpp"
#include "support/route_exchanges.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

namespace orvin::test {
namespace {
namespace http = boost::beast::http;

// Each Exchange becomes a test of its own with a fresh bridge, so a row that changes settings
// cannot alter the answer another row expects.
class RouteAnswers : public testing::TestWithParam<Exchange> {};

TEST_P(RouteAnswers, AnswersWithStatusAndExactBody) {
    const Exchange& e = GetParam();
    TestBridge bridge;
    HttpClient client(bridge.port());
    // The 11 is Beast's way of writing HTTP/1.1.
    http::request<http::string_body> request{e.method, e.path, 11};
    // A null content type sends no such header at all, which differs from sending an empty one.
    if (e.content_type != nullptr) request.set(http::field::content_type, e.content_type);
    request.body() = e.body;
    const HttpAnswer answer = client.send(std::move(request));
    EXPECT_EQ(answer.status, e.status);
    EXPECT_EQ(answer.body, e.expected_body);
    EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0u) << "no browser asked, nothing is granted";
    // Vary is expected even though no Origin was sent: a cache must not hand this answer, which
    // grants nothing, to a later request from a browser page.
    EXPECT_EQ(answer.header("vary"), "origin, access-control-request-method, access-control-request-headers");
}

// The row's name becomes part of the test name, so names in route_exchanges() must be unique and
// made of characters gtest accepts there, meaning letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ControlApi, RouteAnswers, testing::ValuesIn(route_exchanges()),
                         [](const testing::TestParamInfo<Exchange>& param_info) { return std::string(param_info.param.name); });

TEST(ControlApi, SyntaxErrorsCarryTheReadersMessage) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    // The body stops right after the colon, so the parser meets the end of input where a value is
    // due. Its own wording is not pinned; the checks below only require some text after the fixed
    // prefix.
    const HttpAnswer answer = client.post_json("/audio/settings", "{\"gain_input\":");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_TRUE(answer.body.starts_with("Failed to parse the request body as JSON: ")) << answer.body;
    EXPECT_GT(answer.body.size(), std::string("Failed to parse the request body as JSON: ").size());
}

TEST(ControlApi, BodyOverTwoMebibytesIsRefused) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    http::request<http::string_body> request{http::verb::post, "/audio/settings", 11};
    request.set(http::field::content_type, "application/json");
    // Without an Origin the answer would carry no grant to check, and a page could not read the
    // reason for the refusal.
    request.set(http::field::origin, "http://localhost:5173");
    // The padding alone is 2,097,152 bytes and the JSON around it adds 10, so the body is just
    // over the limit. It is valid JSON, which leaves its length as the reason for the refusal.
    request.body() = "{\"pad\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
    const HttpAnswer answer = client.send(std::move(request));
    EXPECT_EQ(answer.status, 413u);
    EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(answer.header("access-control-allow-origin"), "http://localhost:5173") << "a local page may read why";
}

TEST(ControlApi, PreflightIsAnsweredByThePolicy) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    // The second path has no route, yet its preflight is expected to succeed like the first: the
    // answer depends on the origin, not on whether the path exists.
    for (const auto& [path, origin] : {std::pair{"/pos", "http://127.0.0.1:5173"}, std::pair{"/not-a-route", "coui://game"}}) {
        http::request<http::string_body> request{http::verb::options, path, 11};
        request.set(http::field::origin, origin);
        request.set(http::field::access_control_request_method, "POST");
        request.set(http::field::access_control_request_headers, "content-type");
        const HttpAnswer answer = client.send(std::move(request));
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, "");
        // The origin is echoed back rather than answered with "*", while methods and headers are
        // granted by wildcard.
        EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
        EXPECT_EQ(answer.header("access-control-allow-methods"), "*");
        EXPECT_EQ(answer.header("access-control-allow-headers"), "*");
        EXPECT_EQ(answer.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    }
}

TEST(ControlApi, KeepAliveServesManyRequestsOnOneConnection) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    // ASSERT stops at the first failed request, so one dropped connection does not produce a run
    // of repeated failures.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(client.get("/health").status, 200u);
}

// Names are case-sensitive keys, so "Bob" and "bob" are two entries. The second post for "Bob"
// replaces 5 with 7.5, and 99999 is cut to the upper limit of 10000 while still being answered
// with 200.
TEST(ControlApi, SourceRangesAreStoredLimitedAndReplaced) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    EXPECT_EQ(client.post_json("/audio/source-range", R"({"name":"Bob","range_units":5})").status, 200u);
    EXPECT_EQ(client.post_json("/audio/source-range", R"({"name":"bob","range_units":99999})").status, 200u);
    EXPECT_EQ(client.post_json("/audio/source-range", R"({"name":"Bob","range_units":7.5})").status, 200u);
    const auto ranges = bridge.state().source_ranges->get();
    EXPECT_EQ(ranges, (std::map<std::string, float>{{"Bob", 7.5f}, {"bob", 10000.0f}}));
    // Compared as parsed JSON, so neither key order nor spacing matters. Both values are exact as
    // floats, which is why plain equality works.
    const auto answer = nlohmann::json::parse(client.get("/audio/source-range").body);
    EXPECT_EQ(answer, nlohmann::json::parse(R"({"ranges":{"Bob":7.5,"bob":10000.0}})"));
}

TEST(ControlApi, EachGameReportReplacesTheLastAndARefusedOneChangesNothing) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    // Reads the state again at every call, so the result is the pointer stored at that moment; it
    // is null until a first report arrives.
    auto report = [&] { return bridge.state().game_positions->get().report; };
    EXPECT_EQ(report(), nullptr);
    // Three entries with "bob" twice must leave two players, with bob at 7, 8, 9 in cell C from
    // his last entry.
    ASSERT_EQ(client.post_json("/players", R"({"players":[{"name":"bob","x":1,"y":2,"z":3,"cell_id":"A"},)"
                                           R"({"name":"cy","x":0,"y":0,"z":0,"cell_id":"B"},)"
                                           R"({"name":"bob","x":7,"y":8,"z":9,"cell_id":"C"}]})")
                  .status,
              200u);
    const auto first = report();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->players.size(), 2u);
    const state::GamePlace& bob = first->players.at("bob");
    EXPECT_EQ((std::tuple{bob.x, bob.y, bob.z, bob.cell}), (std::tuple{7.0f, 8.0f, 9.0f, std::string("C")}))
        << "a name given twice keeps its last place";
    // Passing the report's own arrival time as the present makes its age zero, so the result does
    // not depend on how fast the test runs. The source is given here by hand because the bridge's
    // own is still speaker.
    EXPECT_TRUE(state::game_in_use({state::PositionSource::game, first}, first->received));

    // One coordinate given as a string refuses the whole report.
    ASSERT_EQ(client.post_json("/players", R"({"players":[{"name":"cy","x":0,"y":0,"z":"far","cell_id":"B"}]})").status,
              422u);
    ASSERT_EQ(client.post_json("/players", game_players_body(513)).status, 422u);
    // Comparing pointers shows that the stored report was not even swapped for an equal copy.
    EXPECT_EQ(report(), first) << "a refused report leaves the last one";
    ASSERT_EQ(client.post_json("/audio/position-source", R"({"source":"sideways"})").status, 422u);
    // Nothing has chosen a source successfully yet, so speaker is the starting value, and the
    // refused "sideways" must leave it alone.
    EXPECT_EQ(bridge.state().game_positions->get().source, state::PositionSource::speaker);

    ASSERT_EQ(client.post_json("/players", R"({"players":[{"name":"dee","x":0,"y":0,"z":0,"cell_id":"B"}]})").status, 200u);
    const auto second = report();
    ASSERT_NE(second, first);
    // Reports are not merged: bob was in the first one and is gone because the second does not
    // name him.
    EXPECT_EQ(second->players.count("bob"), 0u) << "the new report replaces the old one whole";
    EXPECT_EQ(second->players.count("dee"), 1u);
    ASSERT_EQ(client.post_json("/audio/position-source", R"({"source":"game"})").status, 200u);
    EXPECT_EQ(bridge.state().game_positions->get().source, state::PositionSource::game);
}

// The quotes in the name must come back escaped, or the answer would not be valid JSON.
TEST(ControlApi, IdentityShowsTheConfiguredUser) {
    TestBridge bridge("Ada \"the\" Bard");
    HttpClient client(bridge.port());
    EXPECT_EQ(client.get("/audio/identity").body, R"({"mumble_username":"Ada \"the\" Bard"})");
}

TEST(ControlApi, SettingsPatchIsVisibleToTheNextRequest) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    // The patch names two of the six fields. The full body below shows that the other four keep
    // their values, and it also pins the field order and the gains written as 1.0.
    client.post_json("/audio/settings", R"({"output_gate_open":true,"mute_input":false})");
    EXPECT_EQ(client.get("/audio/settings").body,
              R"({"mute_input":false,"mute_output":false,"hard_mute":false,"output_gate_open":true,"gain_input":1.0,"gain_output":1.0})");
}

TEST(ControlApi, ServesTheStatusPageAtTheRootUnderAStrictPolicy) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    const HttpAnswer page = client.get("/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(page.body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
    const std::string policy = page.header("content-security-policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    // With default-src 'none' the page may load nothing that is not named separately; this entry
    // lets its scripts make requests to the server it came from.
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    // Keeps a browser to the declared content type instead of guessing one from the bytes.
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    // Only the root is the page; what lies beside or below it is still unknown.
    for (const char* path : {"/index.html", "/status", "//"}) EXPECT_EQ(client.get(path).status, 404u) << path;
}

}  // namespace
}  // namespace orvin::test
