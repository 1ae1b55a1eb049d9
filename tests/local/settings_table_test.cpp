// Every line of the settings table through its route, voice.json and the next start: a setting
// added to the table is tested here without a test of its own.
#include "local/voice_prefs.hpp"
#include "state/audio_settings.hpp"
#include "state/processing_settings.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace orvin::test {
namespace {
namespace http = boost::beast::http;

// What the game sends: both values of a switch; a number inside the gains' range and beyond it
// on either side, so that a rule which limits the value is seen at work.
template <class T>
std::vector<T> sent_values() {
    if constexpr (std::is_same_v<T, bool>) {
        return {true, false};
    } else {
        return {0.5f, 7.5f, -1.0f};
    }
}

template <class T>
T value_of(const nlohmann::json& member) {
    if constexpr (std::is_same_v<T, bool>) {
        return member.get<bool>();
    } else {
        return static_cast<float>(member.get<double>());
    }
}

bool kept_in_voice_json(std::string_view key) {
    bool kept = false;
    state::for_each_setting(local::saved_settings, [&](const auto& saved) { kept = kept || saved.key == key; });
    return kept;
}

// The test bridges' voice.json, in the test's preferences folder.
std::filesystem::path sandboxed_voice_json() {
    sandbox_appdata();
    return *local::voice_json_path();
}

class SettingsTable : public testing::Test {
protected:
    const std::filesystem::path file = sandboxed_voice_json();

    void write(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    nlohmann::json read() {
        std::ifstream in(file, std::ios::binary);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    // What a fresh bridge answers on the route, started with voice.json as it stands.
    static nlohmann::json answer_at_start(const char* route) {
        TestBridge bridge;
        return nlohmann::json::parse(HttpClient(bridge.port()).get(route).body);
    }

    // Each setting of the table, each value sent: the patch reader takes it under its key and
    // the route answers it after its rule, leaving the other members as they were; /audio/save
    // writes it when voice.json keeps the setting, and the next start takes it back, also from
    // a file whose value the rule had not seen yet.
    template <class Table>
    void round_trip_each(const Table& table, const char* route) {
        state::for_each_setting(table, [&](const auto& setting) {
            using T = typename std::decay_t<decltype(setting)>::Type;
            const T start_value = typename std::decay_t<decltype(setting)>::Record{}.*setting.value;
            const std::string key(setting.key);
            const bool kept = kept_in_voice_json(key);
            bool some_value_moves_it = false;
            for (const T sent : sent_values<T>()) {
                const nlohmann::json body{{key, sent}};
                SCOPED_TRACE(std::string(route) + " " + body.dump());
                const T stored = setting.rule(sent);
                some_value_moves_it = some_value_moves_it || stored != start_value;
                std::filesystem::remove(file);
                nlohmann::json unpatched = answer_at_start(route);
                {
                    TestBridge bridge;
                    HttpClient client(bridge.port());
                    const HttpAnswer patched = client.post_json(route, body.dump());
                    ASSERT_EQ(patched.status, 200u) << patched.body;
                    nlohmann::json answer = nlohmann::json::parse(patched.body);
                    ASSERT_TRUE(answer.contains(key));
                    EXPECT_EQ(value_of<T>(answer[key]), stored);
                    EXPECT_EQ(nlohmann::json::parse(client.get(route).body), answer);
                    answer.erase(key);
                    unpatched.erase(key);
                    EXPECT_EQ(answer, unpatched);
                    EXPECT_EQ(client.send({http::verb::post, "/audio/save", 11}).status, 200u);
                }
                const nlohmann::json saved = read();
                ASSERT_EQ(saved.contains(key), kept);
                if (kept) {
                    ASSERT_FALSE(saved[key].is_null());
                    EXPECT_EQ(value_of<T>(saved[key]), stored);
                }
                const T expected_at_start = kept ? stored : start_value;
                EXPECT_EQ(value_of<T>(answer_at_start(route)[key]), expected_at_start) << "from the saved file";
                write(body.dump());
                EXPECT_EQ(value_of<T>(answer_at_start(route)[key]), expected_at_start) << "from a file written by hand";
            }
            EXPECT_TRUE(some_value_moves_it) << key << ": no value sent differs from the start value once stored";
        });
        std::filesystem::remove(file);
    }
};

TEST_F(SettingsTable, EverySettingOfTheSettingsRouteRoundTrips) {
    round_trip_each(state::audio_settings_table, "/audio/settings");
}

TEST_F(SettingsTable, EverySwitchOfTheProcessingRouteRoundTrips) {
    round_trip_each(state::processing_settings_table, "/audio/processing");
}

// Kept beside the table (local/voice_prefs.hpp says why), through the same route, save and start.
TEST_F(SettingsTable, ThePositionSourceIsKeptBesideTheTable) {
    const auto source_at_start = [] { return answer_at_start("/audio/position-source")["source"]; };
    std::filesystem::remove(file);
    EXPECT_EQ(source_at_start(), "speaker");
    {
        TestBridge bridge;
        HttpClient client(bridge.port());
        ASSERT_EQ(client.post_json("/audio/position-source", R"({"source":"game"})").status, 200u);
        EXPECT_EQ(client.send({http::verb::post, "/audio/save", 11}).status, 200u);
    }
    EXPECT_EQ(read()["position_source"], "game");
    EXPECT_EQ(source_at_start(), "game") << "from the saved file";
    write(R"({"gain_input": 1.5, "players": {}})");
    EXPECT_EQ(source_at_start(), "speaker") << "from a file of before";
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace orvin::test
