// voice.json: location, exact written form, forgiving reading, safe replacement.
#include "app/startup.hpp"
#include "local/voice_prefs.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>

namespace orvin::test {
namespace {
namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvOverride {
public:
    // A null value clears the variable, while an empty string is passed on as a value. Only the
    // pointer to the name is kept, so the name must outlive the object; the callers here pass
    // literals.
    EnvOverride(const char* name, const char* value) : name_(name) {
        // Copied into a string before the change, since setting a variable may invalidate the
        // storage that getenv points into.
        if (const char* old = std::getenv(name)) old_ = old;
        set_environment(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // An empty old_ means the variable was not set before, so it is cleared again rather than left
    // as an empty string.
    ~EnvOverride() { set_environment(name_, old_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Each test works in a folder named after itself, so one test's voice.json is not seen by another.
// The member order matters: appdata and file are both initialised from folder, and the override
// lasts until the test object is destroyed.
class VoicePrefsFile : public testing::Test {
protected:
    fs::path folder = fs::path(sandbox_appdata()) / testing::UnitTest::GetInstance()->current_test_info()->name();
    // The temporary string lives until the constructor returns, which is long enough because the
    // value is copied there.
    EnvOverride appdata{"APPDATA", folder.string().c_str()};
    fs::path file = folder / "tessaland" / "voice.json";

    // The stream is a temporary, closed at the end of its statement, so the text is on file before
    // the caller's next step. Binary mode keeps line ends as given on every platform.
    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so a save that wrote nothing shows up as a failed
    // comparison.
    std::string read() {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(VoicePrefsText, WrittenFormIsPrettyWithEveryMember) {
    // Fixes the member order and three details: quotes are escaped, an absent member is written as
    // null instead of being dropped, and the float 0.1f appears as 0.1 without the digits of its
    // wider double form.
    EXPECT_EQ(local::prefs_to_text({.input = "Mic \"USB\"", .gain_input = 1.0f, .gain_output = 0.1f, .hard_mute = false}),
              "{\n  \"input\": \"Mic \\\"USB\\\"\",\n  \"output\": null,\n  \"gain_input\": 1.0,\n"
              "  \"gain_output\": 0.1,\n  \"hard_mute\": false,\n  \"mute_output\": null,\n"
              "  \"noise_suppression\": null,\n  \"echo_cancellation\": null,\n  \"auto_gain\": null,\n"
              "  \"voice_activation\": null,\n  \"position_source\": null,\n  \"players\": {},\n  \"spatial\": null\n}");
}

// One member of the wrong type discards the whole file: with gain_input 2 and gain_output "loud",
// not even the valid 2 survives. Unknown members and nulls do no harm. A gain of 9 is kept as
// read, because limiting it is left to the start-up code tested further down.
TEST(VoicePrefsText, ReadingIsAllOrNothing) {
    struct Case {
        const char* text;
        local::VoicePrefs expected;
    };
    const Case cases[] = {
        {R"({"gain_input": 9, "other": [1]})", {.gain_input = 9.0f}},
        {R"({"input": null, "output": "Speakers", "mute_output": true})", {.output = "Speakers", .mute_output = true}},
        {R"({"noise_suppression": false, "voice_activation": true})", {.noise_suppression = false, .voice_activation = true}},
        {R"({"gain_input": 2, "gain_output": "loud"})", {}},
        {R"({"gain_input": 2, "auto_gain": "on"})", {}},
        {R"({"gain_input": 2,)", {}},
        {R"({"gain_input": 2} trailing)", {}},
        {R"([1, 2])", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(local::prefs_from_text(c.text), c.expected) << c.text;
}

// Unlike a bad top-level member, a bad player costs only its own entry. Bo's volume of 3 is
// refused, Cy lacks muted, the next has an empty name and Dee is not an object; Ana and the gain
// remain.
TEST(VoicePrefsText, PlayersAreKeptByNameAndABadEntryIsLeftOutAlone) {
    const auto prefs = local::prefs_from_text(
        R"({"gain_input": 2, "players": {"Ana": {"volume": 0.5, "muted": true}, "Bo": {"volume": 3, "muted": false},)"
        R"( "Cy": {"volume": 1}, "": {"volume": 1, "muted": false}, "Dee": [1]}})");
    EXPECT_EQ(prefs, (local::VoicePrefs{.gain_input = 2.0f, .players = {{"Ana", {.volume = 0.5f, .muted = true}}}}));
    EXPECT_EQ(local::prefs_from_text(R"({"gain_input": 2})"), (local::VoicePrefs{.gain_input = 2.0f})) << "a file of before";
    // The players go on one line inside the otherwise indented text, and a player with default
    // settings is still written out, as volume 1.0 and not muted.
    EXPECT_EQ(local::prefs_to_text({.players = {{"Ana", {.volume = 0.5f, .muted = true}}, {"Bo \"B\"", {}}}}),
              "{\n  \"input\": null,\n  \"output\": null,\n  \"gain_input\": null,\n  \"gain_output\": null,\n"
              "  \"hard_mute\": null,\n  \"mute_output\": null,\n  \"noise_suppression\": null,\n"
              "  \"echo_cancellation\": null,\n  \"auto_gain\": null,\n  \"voice_activation\": null,\n"
              "  \"position_source\": null,\n"
              "  \"players\": {\"Ana\":{\"volume\":0.5,\"muted\":true},\"Bo \\\"B\\\"\":{\"volume\":1.0,\"muted\":false}},\n"
              "  \"spatial\": null\n}");
}

TEST(VoicePrefsText, ThePositionSourceIsKeptByNameAndAFileOfBeforeHasNone) {
    struct Case {
        const char* text;
        std::optional<state::PositionSource> expected;
    };
    const Case cases[] = {
        {R"({"gain_input": 2})", std::nullopt},
        {R"({"position_source": "game"})", state::PositionSource::game},
        {R"({"position_source": "speaker"})", state::PositionSource::speaker},
        {R"({"position_source": "radar"})", std::nullopt},
        {R"({"position_source": null})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local::prefs_from_text(c.text).position_source, c.expected) << c.text;
    // A name that is not known counts as no choice, where a gain of the wrong type would have
    // emptied the whole record.
    EXPECT_EQ(local::prefs_from_text(R"({"gain_input": 2, "position_source": "radar"})").gain_input, 2.0f)
        << "an unknown name leaves the other members";
    const local::VoicePrefs kept{.position_source = state::PositionSource::game};
    EXPECT_EQ(local::prefs_from_text(local::prefs_to_text(kept)), kept);
}

TEST(VoicePrefsLocation, AppdataThenHomeThenNothing) {
#ifndef _WIN32
    {
        // Windows has no empty variables: there an empty value is no value.
        EnvOverride appdata("APPDATA", "");
        // An empty APPDATA still counts as set here: the path becomes relative to the working
        // directory and HOME is not used.
        EXPECT_EQ(local::voice_json_path(), fs::path("tessaland") / "voice.json");
    }
#endif
    {
        // Both variables are overridden, so the result does not depend on the environment the
        // tests run in. The block's end restores them before the last case clears both.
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
                                  .hard_mute = true, .mute_output = false, .noise_suppression = false,
                                  .echo_cancellation = true, .auto_gain = false, .voice_activation = true,
                                  .players = {{"Ana", {.volume = 0.25f, .muted = false}}, {"Bo", {.muted = true}}}};
    // No write() comes first, so the save has to manage without a folder or file made by this
    // test.
    local::save_prefs(prefs);
    EXPECT_EQ(local::load_prefs(), prefs);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// The device choice is merged into the saved file: the gain and hard_mute stay, while an absent
// name erases the old one, so "Old mic" is gone instead of being kept.
TEST_F(VoicePrefsFile, DeviceChoiceKeepsTheOtherMembersAndErasesAbsentNames) {
    write(R"({"input":"Old mic","output":"Old out","gain_input":2.5,"hard_mute":true})");
    local::persist_device_choice(std::nullopt, "New out");
    EXPECT_EQ(local::load_prefs(), (local::VoicePrefs{.output = "New out", .gain_input = 2.5f, .hard_mute = true}));
}

// Files in the preferences folder besides voice.json: temporary files left behind.
std::size_t stray_files(const fs::path& folder) {
    std::size_t count = 0;
    // The comparison adds 1 for each other name. The folder must exist, or the iterator throws.
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().filename() != "voice.json";
    return count;
}

#ifndef _WIN32
// The file size limit that makes a write fail is a POSIX facility.
TEST_F(VoicePrefsFile, FailedWriteKeepsThePreviousFile) {
    write(R"({"gain_input":2.0})");
    {
        // A file size limit makes the write fail midway, as a full disk would.
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write return an error that save_prefs has to handle, so this must come before the
        // limit is set.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old;
        // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
        // again. Eight bytes are fewer than any preferences text needs.
        tiny.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &tiny);
        local::save_prefs({.gain_input = 3.0f});
        // Restored before the checks, so that the test's own output to a file is not cut by the
        // limit.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(read(), R"({"gain_input":2.0})");
    EXPECT_EQ(stray_files(file.parent_path()), 0u);
}
#endif

TEST_F(VoicePrefsFile, ConcurrentSavesNeverPublishATornFile) {
    // Saves of different lengths from several threads (a device switch and /audio/save on two
    // connections), with a reader looking at the file all the while.
    std::vector<local::VoicePrefs> written;
    // Inputs run from 100 letters 'a' to 3600 letters 'f', so a mix of two saves would differ from
    // each record in length or letters.
    for (int i = 0; i < 6; ++i) written.push_back({.input = std::string(100 + 700 * i, static_cast<char>('a' + i))});
    // The file must exist before the reader starts: a missing file loads as empty preferences,
    // which match none of the records and would count as torn.
    local::save_prefs(written[0]);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::jthread reader([&] {
        while (!done) {
            const auto seen = local::load_prefs();
            // A half-written file fails to parse and loads as empty preferences, so it is counted
            // here just as mixed contents are.
            if (std::find(written.begin(), written.end(), seen) == written.end()) ++torn;
        }
    });
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < 6; ++t) {
            writers.emplace_back([&, t] {
                for (int n = 0; n < 150; ++n) {
                    if (n % 2 == 0) {
                        local::save_prefs(written[static_cast<std::size_t>(t)]);
                    } else {
                        // Merging changes only the devices, and the records hold nothing but an
                        // input, so this path also produces one of the six written records.
                        local::persist_device_choice(written[static_cast<std::size_t>(t)].input, std::nullopt);
                    }
                }
            });
        }
    }
    // The writers have been joined by the end of their block. The reader watches only this flag,
    // not a stop token, so without it the join would wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(stray_files(file.parent_path()), 0u);
}

TEST_F(VoicePrefsFile, StartUpAppliesSavedGainsClampedAndFlags) {
    struct Case {
        const char* text;
        state::AudioSettings expected;
    };
    // Gains are limited to the range 0 to 4: 9 becomes 4 and -2 becomes 0. In the third case the
    // bad gain_output voids the file, so the gain of 0.5 is lost and the defaults apply.
    const Case cases[] = {
        {R"({"gain_input": 9})", {.gain_input = 4.0f}},
        {R"({"gain_output": -2, "hard_mute": true, "mute_output": true})",
         {.mute_output = true, .hard_mute = true, .gain_output = 0.0f}},
        {R"({"gain_input": 0.5, "gain_output": "x"})", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(app::initial_settings(local::load_prefs()), c.expected) << c.text;
    }
    fs::remove(file);
    EXPECT_EQ(app::initial_settings(local::load_prefs()), state::AudioSettings{});
}

// A file from before the switches were saved starts with the defaults; a saved switch is kept.
TEST_F(VoicePrefsFile, StartUpAppliesSavedProcessingSwitches) {
    struct Case {
        const char* text;
        state::ProcessingSettings expected;
    };
    // In the last case mute_output is not even a processing switch, yet its wrong type voids the
    // file, and echo cancellation starts at its default despite the saved false.
    const Case cases[] = {
        {R"({"gain_input": 1.5, "hard_mute": false})", {}},
        {R"({"noise_suppression": false, "auto_gain": false, "voice_activation": true})",
         {.noise_suppression = false, .auto_gain = false, .voice_activation = true}},
        {R"({"echo_cancellation": false, "mute_output": 3})", {}},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(app::initial_processing(local::load_prefs()), c.expected) << c.text;
    }
}

TEST_F(VoicePrefsFile, SaveRouteWritesCurrentSettingsWithoutDevices) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    client.post_json("/audio/settings", R"({"gain_input":1.5,"mute_output":true,"mute_input":false})");
    client.post_json("/audio/processing", R"({"echo_cancellation":false,"voice_activation":true})");
    EXPECT_EQ(client.send({boost::beast::http::verb::post, "/audio/save", 11}).status, 200u);
    // Read straight after the answer, so the route must have finished writing by then. Settings
    // that were not sent are saved with their current values, such as gain_output 1.0, and
    // mute_input does not appear at all.
    EXPECT_EQ(read(), "{\n  \"input\": null,\n  \"output\": null,\n  \"gain_input\": 1.5,\n  \"gain_output\": 1.0,\n"
                      "  \"hard_mute\": false,\n  \"mute_output\": true,\n  \"noise_suppression\": true,\n"
                      "  \"echo_cancellation\": false,\n  \"auto_gain\": true,\n  \"voice_activation\": true,\n"
              "  \"position_source\": \"speaker\",\n"
                      "  \"players\": {},\n  \"spatial\": \"stereo\"\n}");
}

// A file from before the choice was kept, or with a mode this build does not know, starts with
// the stereo pan; a saved choice comes back.
TEST_F(VoicePrefsFile, TheSpatialModeIsSavedAndBackAtTheNextStart) {
    const std::pair<const char*, const char*> files[] = {
        {R"({"gain_input": 1.5})", R"({"mode":"stereo"})"},
        {R"({"spatial": "surround"})", R"({"mode":"stereo"})"},
        {R"({"spatial": "binaural"})", R"({"mode":"binaural"})"},
    };
    for (const auto& [text, answer] : files) {
        write(text);
        // Started after the write, because the saved mode is taken up when a bridge starts.
        TestBridge bridge;
        EXPECT_EQ(HttpClient(bridge.port()).get("/audio/spatial").body, answer) << text;
    }
    // The last file above already says binaural; left in place, it would let the checks below pass
    // without the save having worked.
    fs::remove(file);
    {
        TestBridge bridge;
        HttpClient client(bridge.port());
        client.post_json("/audio/spatial", R"({"mode":"binaural"})");
        client.send({boost::beast::http::verb::post, "/audio/save", 11});
    }
    EXPECT_NE(read().find("\"spatial\": \"binaural\""), std::string::npos) << read();
    TestBridge restarted;
    EXPECT_EQ(HttpClient(restarted.port()).get("/audio/spatial").body, R"({"mode":"binaural"})");
}

TEST_F(VoicePrefsFile, PlayerSettingsAreSavedAndBackAtTheNextStart) {
    {
        TestBridge bridge;
        HttpClient client(bridge.port());
        // Each request names only one of the two settings; the other stays at its default, so Ana
        // comes back unmuted and Bo with volume 1.0.
        client.post_json("/audio/player", R"({"name":"Ana","volume":0.5})");
        client.post_json("/audio/player", R"({"name":"Bo","muted":true})");
        client.post_json("/audio/occlusion", R"({"players":{"Cy":1}})");  // the game's, not the listener's: not kept
        client.send({boost::beast::http::verb::post, "/audio/save", 11});
    }
    // The first bridge is gone by now, so what this one answers can only have come through the
    // file.
    TestBridge restarted;
    HttpClient client(restarted.port());
    EXPECT_EQ(client.get("/audio/player").body,
              R"({"players":[{"name":"Ana","volume":0.5,"muted":false},{"name":"Bo","volume":1.0,"muted":true}]})");
}

}  // namespace
}  // namespace orvin::test
