// The control API of the real program, over its real socket: every route's answer in the
// start-up state, CORS on answers and preflights, and the status page at the root.
#include "app/bridge_process.hpp"
#include "support/http_client.hpp"
#include "support/route_exchanges.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace orvin::test {
namespace {
namespace http = boost::beast::http;

constexpr const char* cors_vary = "origin, access-control-request-method, access-control-request-headers";

class ProgramApi : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bridge.wait_for_output("listening on http://127.0.0.1:" + std::to_string(port))) << bridge.out();
        client.emplace(port);
    }

    // Back to the start-up state between exchanges that change it.
    void reset() {
        client->post_json("/audio/settings",
                          R"({"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,)"
                          R"("gain_input":1,"gain_output":1})");
        client->post_json("/audio/voice-range", R"({"range_units":2100})");
        client->post_json("/audio/processing", R"({"noise_suppression":true,"echo_cancellation":true,)"
                                               R"("auto_gain":true,"voice_activation":false})");
    }

    std::uint16_t port = free_port();
    BridgeProcess bridge{{"--port", std::to_string(port), "--mumble-username="}};
    std::optional<HttpClient> client;
};

TEST_F(ProgramApi, EveryRouteAnswersAsInTheTable) {
    for (const Exchange& e : route_exchanges()) {
        SCOPED_TRACE(e.name);
        reset();
        http::request<http::string_body> request{e.method, e.path, 11};
        if (e.content_type != nullptr) request.set(http::field::content_type, e.content_type);
        request.body() = e.body;
        const HttpAnswer answer = client->send(std::move(request));
        EXPECT_EQ(answer.status, e.status);
        EXPECT_EQ(answer.body, e.expected_body);
        EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
        EXPECT_EQ(answer.header("vary"), cors_vary);
    }
}

TEST_F(ProgramApi, PreflightsHealthAndTheStatusPage) {
    http::request<http::string_body> preflight{http::verb::options, "/pos", 11};
    preflight.set(http::field::origin, "http://game.local");
    preflight.set(http::field::access_control_request_method, "POST");
    const HttpAnswer allowed = client->send(std::move(preflight));
    EXPECT_EQ(allowed.status, 200u);
    EXPECT_EQ(allowed.header("access-control-allow-methods"), "*");
    EXPECT_EQ(allowed.header("vary"), cors_vary);

    const HttpAnswer health = client->get("/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_NE(health.body.find(R"("bridge":"ok")"), std::string::npos) << health.body;

    const HttpAnswer page = client->get("/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_TRUE(page.header("content-type").starts_with("text/html")) << page.header("content-type");
    EXPECT_NE(page.body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace orvin::test
