// voice.json: location, exact written form, forgiving reading, safe replacement.
#include "app/startup.hpp"
#include "local/voice_prefs.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvin::test {
namespace {
namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvOverride() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class VoicePrefsFile : public testing::Test {
protected:
    fs::path folder = fs::path(sandbox_appdata()) / testing::UnitTest::GetInstance()->current_test_info()->name();
    EnvOverride appdata{"APPDATA", folder.c_str()};
    fs::path file = folder / "tessaland" / "voice.json";

    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string read() {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(VoicePrefsText, WrittenFormIsPrettyWithEveryMember) {
    EXPECT_EQ(local::prefs_to_text({.input = "Mic \"USB\"", .gain_input = 1.0f, .gain_output = 0.1f, .hard_mute = false}),
              "{\n  \"input\": \"Mic \\\"USB\\\"\",\n  \"output\": null,\n  \"gain_input\": 1.0,\n"
              "  \"gain_output\": 0.1,\n  \"hard_mute\": false,\n  \"mute_output\": null\n}");
}

TEST(VoicePrefsText, ReadingIsAllOrNothing) {
    struct Case {
        const char* text;
        local::VoicePrefs expected;
    };
    const Case cases[] = {
        {R"({"gain_input": 9, "other": [1]})", {.gain_input = 9.0f}},
        {R"({"input": null, "output": "Speakers", "mute_output": true})", {.output = "Speakers", .mute_output = true}},
        {R"({"gain_input": 2, "gain_output": "loud"})", {}},
        {R"({"gain_input": 2,)", {}},
        {R"({"gain_input": 2} trailing)", {}},
        {R"([1, 2])", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(local::prefs_from_text(c.text), c.expected) << c.text;
}

TEST(VoicePrefsLocation, AppdataThenHomeThenNothing) {
    {
        EnvOverride appdata("APPDATA", "");
        EXPECT_EQ(local::voice_json_path(), fs::path("tessaland") / "voice.json");
    }
    {
        EnvOverride appdata("APPDATA", nullptr);
        EnvOverride home("HOME", "/home/player");
        EXPECT_EQ(local::voice_json_path(), fs::path("/home/player/.config/tessaland/voice.json"));
    }
    EnvOverride appdata("APPDATA", nullptr);
    EnvOverride home("HOME", nullptr);
    EXPECT_EQ(local::voice_json_path(), std::nullopt);
    EXPECT_EQ(local::load_prefs(), local::VoicePrefs{});
    local::save_prefs({.gain_input = 2.0f});  // nowhere to write: nothing happens
}

TEST_F(VoicePrefsFile, SavedPreferencesReadBack) {
    const local::VoicePrefs prefs{.input = "Mic", .output = "Phones", .gain_input = 0.5f, .gain_output = 3.0f,
                                  .hard_mute = true, .mute_output = false};
    local::save_prefs(prefs);
    EXPECT_EQ(local::load_prefs(), prefs);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(VoicePrefsFile, DeviceChoiceKeepsTheOtherMembersAndErasesAbsentNames) {
    write(R"({"input":"Old mic","output":"Old out","gain_input":2.5,"hard_mute":true})");
    local::persist_device_choice(std::nullopt, "New out");
    EXPECT_EQ(local::load_prefs(), (local::VoicePrefs{.output = "New out", .gain_input = 2.5f, .hard_mute = true}));
}

TEST_F(VoicePrefsFile, FailedWriteKeepsThePreviousFile) {
    write(R"({"gain_input":2.0})");
    fs::create_directories(file.string() + ".tmp");  // the temporary file cannot be created
    local::save_prefs({.gain_input = 3.0f});
    EXPECT_EQ(read(), R"({"gain_input":2.0})");
}

TEST_F(VoicePrefsFile, StartUpAppliesSavedGainsClampedAndFlags) {
    struct Case {
        const char* text;
        state::AudioSettings expected;
    };
    const Case cases[] = {
        {R"({"gain_input": 9})", {.gain_input = 4.0f}},
        {R"({"gain_output": -2, "hard_mute": true, "mute_output": true})",
         {.mute_output = true, .hard_mute = true, .gain_output = 0.0f}},
        {R"({"gain_input": 0.5, "gain_output": "x"})", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(app::initial_settings(), c.expected) << c.text;
    }
    fs::remove(file);
    EXPECT_EQ(app::initial_settings(), state::AudioSettings{});
}

TEST_F(VoicePrefsFile, SaveRouteWritesCurrentSettingsWithoutDevices) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    client.post_json("/audio/settings", R"({"gain_input":1.5,"mute_output":true,"mute_input":false})");
    EXPECT_EQ(client.send({boost::beast::http::verb::post, "/audio/save", 11}).status, 200u);
    EXPECT_EQ(read(), "{\n  \"input\": null,\n  \"output\": null,\n  \"gain_input\": 1.5,\n  \"gain_output\": 1.0,\n"
                      "  \"hard_mute\": false,\n  \"mute_output\": true\n}");
}

}  // namespace
}  // namespace orvin::test
