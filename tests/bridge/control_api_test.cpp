// The control API through a real HTTP client against the running server.
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvin::test {
namespace {
namespace http = boost::beast::http;

const std::string default_settings =
    R"({"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,"gain_input":1.0,"gain_output":1.0})";
const std::string shape_prefix = "Failed to deserialize the JSON body into the target type: ";

struct Exchange {
    const char* name;
    http::verb method;
    const char* path;
    const char* content_type;  // nullptr: no header
    const char* body;
    unsigned status;
    std::string expected_body;
};

void PrintTo(const Exchange& e, std::ostream* os) { *os << e.name; }

class RouteAnswers : public testing::TestWithParam<Exchange> {};

TEST_P(RouteAnswers, AnswersWithStatusAndExactBody) {
    const Exchange& e = GetParam();
    TestBridge bridge;
    HttpClient client(bridge.port());
    http::request<http::string_body> request{e.method, e.path, 11};
    if (e.content_type != nullptr) request.set(http::field::content_type, e.content_type);
    request.body() = e.body;
    const HttpAnswer answer = client.send(std::move(request));
    EXPECT_EQ(answer.status, e.status);
    EXPECT_EQ(answer.body, e.expected_body);
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
    EXPECT_EQ(answer.header("vary"), "origin, access-control-request-method, access-control-request-headers");
}

const char* json = "application/json";

INSTANTIATE_TEST_SUITE_P(
    ControlApi, RouteAnswers,
    testing::Values(
        Exchange{"settings_read", http::verb::get, "/audio/settings", nullptr, "", 200, default_settings},
        Exchange{"empty_patch_changes_nothing", http::verb::post, "/audio/settings", json, "{}", 200, default_settings},
        Exchange{"gain_clamped_high", http::verb::post, "/audio/settings", json, R"({"gain_input":7.5,"hard_mute":true})", 200,
                 R"({"mute_input":true,"mute_output":false,"hard_mute":true,"output_gate_open":false,"gain_input":4.0,"gain_output":1.0})"},
        Exchange{"gain_clamped_low_and_null_ignored", http::verb::post, "/audio/settings", json,
                 R"({"gain_output":-1,"mute_input":null,"extra":[1,2]})", 200,
                 R"({"mute_input":true,"mute_output":false,"hard_mute":false,"output_gate_open":false,"gain_input":1.0,"gain_output":0.0})"},
        Exchange{"json_with_charset_accepted", http::verb::post, "/audio/settings", "application/json; charset=utf-8", "{}", 200,
                 default_settings},
        Exchange{"missing_content_type", http::verb::post, "/audio/settings", nullptr, "{}", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"other_content_type", http::verb::post, "/pos", "text/plain", "{}", 415,
                 "Expected request with `Content-Type: application/json`"},
        Exchange{"wrong_type_names_field", http::verb::post, "/audio/settings", json, R"({"gain_input":"loud"})", 422,
                 shape_prefix + "gain_input: invalid type: string \"loud\", expected f32"},
        Exchange{"not_an_object", http::verb::post, "/audio/settings", json, "[1]", 422,
                 shape_prefix + "invalid type: sequence, expected struct state::AudioPatch"},
        Exchange{"voice_range_read", http::verb::get, "/audio/voice-range", nullptr, "", 200, R"({"range_units":2100.0})"},
        Exchange{"voice_range_limited", http::verb::post, "/audio/voice-range", json, R"({"range_units":50000})", 200,
                 R"({"range_units":10000.0})"},
        Exchange{"voice_range_fraction", http::verb::post, "/audio/voice-range", json, R"({"range_units":1.1})", 200,
                 R"({"range_units":1.1})"},
        Exchange{"voice_range_zero", http::verb::post, "/audio/voice-range", json, R"({"range_units":0})", 400,
                 "range_units must be positive"},
        Exchange{"voice_range_negative_zero", http::verb::post, "/audio/voice-range", json, R"({"range_units":-0.0})", 400,
                 "range_units must be positive"},
        Exchange{"voice_range_beyond_float", http::verb::post, "/audio/voice-range", json, R"({"range_units":1e39})", 400,
                 "range_units must be positive"},
        Exchange{"voice_range_missing", http::verb::post, "/audio/voice-range", json, R"({})", 422,
                 shape_prefix + "missing field `range_units`"},
        Exchange{"source_range_range_checked_first", http::verb::post, "/audio/source-range", json,
                 R"({"name":"","range_units":-1})", 400, "range_units must be positive"},
        Exchange{"source_range_needs_name", http::verb::post, "/audio/source-range", json, R"({"name":"","range_units":5})", 400,
                 "name required"},
        Exchange{"source_ranges_empty", http::verb::get, "/audio/source-range", nullptr, "", 200, R"({"ranges":{}})"},
        Exchange{"device_kind_case_sensitive", http::verb::post, "/audio/device", json, R"({"kind":"Input"})", 200,
                 R"({"ok":false,"error":"kind must be 'input' or 'output'","selected":null})"},
        Exchange{"device_input_without_session", http::verb::post, "/audio/device", json, R"({"kind":"input","name":null})", 200,
                 R"({"ok":false,"error":"capture not initialized","selected":null})"},
        Exchange{"device_output_without_session", http::verb::post, "/audio/device", json, R"({"kind":"output","name":"X"})", 200,
                 R"({"ok":false,"error":"playback not initialized — ningún output respondió","selected":null})"},
        Exchange{"device_kind_required", http::verb::post, "/audio/device", json, R"({"name":"X"})", 422,
                 shape_prefix + "missing field `kind`"},
        Exchange{"mic_level", http::verb::get, "/audio/mic_level", nullptr, "", 200, R"({"level":0.0})"},
        Exchange{"identity_without_user", http::verb::get, "/audio/identity", nullptr, "", 200, R"({"mumble_username":""})"},
        Exchange{"unknown_path", http::verb::get, "/nope", nullptr, "", 404, ""},
        Exchange{"known_path_other_method", http::verb::delete_, "/audio/settings", nullptr, "", 405, ""},
        Exchange{"save_answers_empty", http::verb::post, "/audio/save", nullptr, "ignored", 200, ""},
        Exchange{"talking_missing_formids", http::verb::post, "/talking", json, "{}", 422, shape_prefix + "missing field `formids`"},
        Exchange{"talking_fraction", http::verb::post, "/talking", json, R"({"formids":[1,1.5]})", 422,
                 shape_prefix + "formids[1]: invalid type: floating point `1.5`, expected u32"},
        Exchange{"talking_negative", http::verb::post, "/talking", json, R"({"formids":[-1]})", 422,
                 shape_prefix + "formids[0]: invalid value: integer `-1`, expected u32"},
        Exchange{"talking_too_large", http::verb::post, "/talking", json, R"({"formids":[4294967296]})", 422,
                 shape_prefix + "formids[0]: invalid value: integer `4294967296`, expected u32"},
        Exchange{"talking_max_u32", http::verb::post, "/talking", json, R"({"formids":[4294967295]})", 200, ""}),
    [](const testing::TestParamInfo<Exchange>& param_info) { return std::string(param_info.param.name); });

TEST(ControlApi, SyntaxErrorsCarryTheReadersMessage) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    const HttpAnswer answer = client.post_json("/audio/settings", "{\"gain_input\":");
    EXPECT_EQ(answer.status, 400u);
    EXPECT_TRUE(answer.body.starts_with("Failed to parse the request body as JSON: ")) << answer.body;
    EXPECT_GT(answer.body.size(), std::string("Failed to parse the request body as JSON: ").size());
}

TEST(ControlApi, BodyOverTwoMebibytesIsRefused) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    const std::string body = "{\"pad\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
    const HttpAnswer answer = client.post_json("/audio/settings", body);
    EXPECT_EQ(answer.status, 413u);
    EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
}

TEST(ControlApi, PreflightIsAnsweredByThePolicy) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    for (const char* path : {"/pos", "/not-a-route"}) {
        http::request<http::string_body> request{http::verb::options, path, 11};
        request.set(http::field::origin, "http://game.local");
        request.set(http::field::access_control_request_method, "POST");
        request.set(http::field::access_control_request_headers, "content-type");
        const HttpAnswer answer = client.send(std::move(request));
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, "");
        EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
        EXPECT_EQ(answer.header("access-control-allow-methods"), "*");
        EXPECT_EQ(answer.header("access-control-allow-headers"), "*");
        EXPECT_EQ(answer.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    }
}

TEST(ControlApi, KeepAliveServesManyRequestsOnOneConnection) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(client.get("/health").status, 200u);
}

TEST(ControlApi, SourceRangesAreStoredLimitedAndReplaced) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    EXPECT_EQ(client.post_json("/audio/source-range", R"({"name":"Bob","range_units":5})").status, 200u);
    EXPECT_EQ(client.post_json("/audio/source-range", R"({"name":"bob","range_units":99999})").status, 200u);
    EXPECT_EQ(client.post_json("/audio/source-range", R"({"name":"Bob","range_units":7.5})").status, 200u);
    const auto ranges = bridge.state().source_ranges->get();
    EXPECT_EQ(ranges, (std::map<std::string, float>{{"Bob", 7.5f}, {"bob", 10000.0f}}));
    const auto answer = nlohmann::json::parse(client.get("/audio/source-range").body);
    EXPECT_EQ(answer, nlohmann::json::parse(R"({"ranges":{"Bob":7.5,"bob":10000.0}})"));
}

TEST(ControlApi, IdentityShowsTheConfiguredUser) {
    TestBridge bridge("Ada \"the\" Bard");
    HttpClient client(bridge.port());
    EXPECT_EQ(client.get("/audio/identity").body, R"({"mumble_username":"Ada \"the\" Bard"})");
}

TEST(ControlApi, SettingsPatchIsVisibleToTheNextRequest) {
    TestBridge bridge;
    HttpClient client(bridge.port());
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
    EXPECT_EQ(page.body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
    const std::string policy = page.header("content-security-policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    // Only the root is the page; what lies beside or below it is still unknown.
    for (const char* path : {"/index.html", "/status", "//"}) EXPECT_EQ(client.get(path).status, 404u) << path;
}

}  // namespace
}  // namespace orvin::test
