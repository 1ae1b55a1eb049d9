// The status page in a real browser, with two bridges talking through murmurd on one isolated
// PulseAudio daemon: Alice's microphone carries a tone, Bob listens with the page open.
#include "support/audio_bridge.hpp"
#include "support/murmur_server.hpp"
#include "support/pulse_server.hpp"
#include "support/test_bridge.hpp"
#include "support/tone_source.hpp"
#include "support/web_browser.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

std::string page_of(const MicBridge& bridge) { return "http://127.0.0.1:" + std::to_string(bridge.bridge.port()) + "/"; }

std::string text_of(WebBrowser& browser, const std::string& id) {
    const auto text = browser.run("const e = document.getElementById('" + id + "'); return e ? e.textContent : null;");
    return text.is_string() ? text.get<std::string>() : "";
}

// Where the page draws a player on its map (the listener at 0,0, facing up), and whether it
// marks them as talking; none while the player is not drawn.
struct MapMark {
    double x = 0, y = 0;
    bool talking = false;
};

std::optional<MapMark> mark_of(WebBrowser& browser, const std::string& name) {
    const auto found = browser.run(
        "const g = document.querySelector('#map g.player[data-name=\"" + name + "\"]');"
        "if (!g) return null;"
        "const m = /translate\\(([-\\d.e]+)[ ,]+([-\\d.e]+)\\)/.exec(g.getAttribute('transform'));"
        "return m ? [Number(m[1]), Number(m[2]), g.dataset.talking === 'true'] : null;");
    if (!found.is_array()) return std::nullopt;
    return MapMark{found[0].get<double>(), found[1].get<double>(), found[2].get<bool>()};
}

void expect_quiet_console(WebBrowser& browser, const char* page) {
    for (const std::string& line : browser.console_messages()) ADD_FAILURE() << page << " console: " << line;
}

void post_position(MicBridge& bridge, int x, int y) {
    bridge.client.post_json("/pos", R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                                        R"(,"z":0,"yaw":0,"cell_id":"Riverwood"})");
}

TEST(StatusPageInBrowser, ShowsTheSessionTheMicrophoneAndThePlayersAroundLive) {
    // Sink 0 is the speakers, sink 1 carries the microphones, sink 2 is a headset to switch to.
    PulseServer pulse{{"Orvin Speakers", "Orvin Mic Feed", "Orvin Headset"}};
    ASSERT_TRUE(pulse.pactl("set-default-source sink1.monitor"));
    auto context = *voice::AudioContext::create("orvin-test");
    const auto sinks = *context->devices(voice::DeviceKind::output);

    MurmurServer murmur;
    murmur.start();
    MicBridge alice("alice", murmur);
    MicBridge bob("bob", murmur);
    bob.client.post_json("/audio/settings", R"({"mute_input":true,"output_gate_open":true})");
    post_position(bob, 0, 0);
    post_position(alice, 150, 0);  // to Bob's right

    WebBrowser browser;
    browser.open(page_of(alice));
    ASSERT_TRUE(eventually([&] { return text_of(browser, "connection") == "connected"; }, 20s));
    const std::string transport = text_of(browser, "transport");
    EXPECT_TRUE(transport == "UDP" || transport == "TCP tunnel") << transport;
    // murmurd's default ACL makes no temporary channels: the page says where the voice is and why.
    EXPECT_TRUE(eventually([&] { return text_of(browser, "spatial-channels") == "off: the server refused them"; }, 5s));
    EXPECT_EQ(text_of(browser, "voice-channel"), "Root");
    EXPECT_NE(text_of(browser, "spatial-refused").find("allow Make temporary channel"), std::string::npos);
    const auto meter = [&] { return browser.run("return document.getElementById('mic-meter').value;").get<double>(); };
    EXPECT_LT(meter(), 0.01);
    std::optional<ToneSource> tone(std::in_place, *context, sinks[1]);
    EXPECT_TRUE(eventually([&] { return meter() > 0.2; }, 5s)) << meter();
    // What goes out after the processing chain, beside what the microphone hears.
    EXPECT_TRUE(eventually([&] {
        return browser.run("return document.getElementById('processed-meter').value;").get<double>() > 0.02;
    }, 5s));
    EXPECT_NE(text_of(browser, "processed-level"), "—");
    expect_quiet_console(browser, "Alice's page");

    browser.open(page_of(bob));
    ASSERT_TRUE(eventually([&] { return text_of(browser, "connection") == "connected"; }, 20s));
    std::optional<MapMark> seen;
    ASSERT_TRUE(eventually([&] { return (seen = mark_of(browser, "alice")) && seen->talking; }, 20s));
    EXPECT_GT(seen->x, 2.0);  // on the right of a listener who faces up
    EXPECT_LT(std::abs(seen->y), seen->x / 4);
    // Not by colour alone: the numbers say it too.
    EXPECT_TRUE(eventually([&] { return browser.run(
        "const r = document.querySelector('#speakers-table tr[data-session]');"
        "return r ? [...r.cells].map(c => c.textContent).join('|') : '';").get<std::string>().find("|90° right|yes|") !=
        std::string::npos; }, 5s));
    browser.save_screenshot("status-page.png");

    // Alice's own volume and mute, from her row: kept by name, shown by the bridge.
    const auto alice_choice = [&] {
        const auto around = nlohmann::json::parse(bob.client.get("/audio/speakers").body);
        for (const auto& speaker : around["speakers"]) {
            if (speaker["name"] == "alice") return std::pair{speaker["volume"].get<double>(), speaker["muted"].get<bool>()};
        }
        return std::pair{-1.0, false};
    };
    EXPECT_EQ(alice_choice(), std::pair(1.0, false));
    browser.run("const s = document.querySelector('tr[data-name=\"alice\"] .player-volume');"
                "s.value = '0.5'; s.dispatchEvent(new Event('change'));");
    EXPECT_TRUE(eventually([&] { return alice_choice() == std::pair(0.5, false); }, 5s));
    browser.click(browser.element("tr[data-name=\"alice\"] .player-mute"));
    EXPECT_TRUE(eventually([&] { return alice_choice() == std::pair(0.5, true); }, 5s));
    EXPECT_TRUE(eventually([&] { return browser.run(
        "return document.querySelector('tr[data-name=\"alice\"] .player-mute').getAttribute('aria-pressed');") == "true"; }, 5s));
    browser.click(browser.element("tr[data-name=\"alice\"] .player-mute"));
    EXPECT_TRUE(eventually([&] { return alice_choice() == std::pair(0.5, false); }, 5s));

    post_position(alice, -150, 0);  // walks round to Bob's left
    EXPECT_TRUE(eventually([&] { return (seen = mark_of(browser, "alice")) && seen->x < -2.0; }, 5s));
    alice.client.post_json("/audio/settings", R"({"mute_input":true})");
    EXPECT_TRUE(eventually([&] { return (seen = mark_of(browser, "alice")) && !seen->talking; }, 5s));

    // The output device, switched with the page's own controls.
    browser.click(browser.element("#output-select option[value=\"Orvin Headset\"]"));
    browser.click(browser.element("#output-apply"));
    EXPECT_TRUE(eventually([&] {
        return bob.diag()["current_output_device"] == "Orvin Headset";
    }, 5s));
    EXPECT_TRUE(eventually([&] { return text_of(browser, "output-device") == "Orvin Headset"; }, 5s));
    expect_quiet_console(browser, "Bob's page");
}

// The chain's switches as the bridge has them, changed by a click and by the game alike.
TEST(StatusPageInBrowser, TheProcessingSwitchesShowAndChangeTheChain) {
    TestBridge bridge;
    HttpClient game(bridge.port());
    WebBrowser browser;
    browser.open("http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
    const auto states = [&] {
        std::string shown;
        for (const char* id : {"noise-suppression", "echo-cancellation", "auto-gain", "voice-activation"}) {
            shown += text_of(browser, std::string(id) + "-state") + " ";
        }
        return shown;
    };
    const auto processing = [&] { return nlohmann::json::parse(game.get("/audio/processing").body); };
    ASSERT_TRUE(eventually([&] { return states() == "on on on off "; }, 10s)) << states();

    browser.click(browser.element("#voice-activation"));
    EXPECT_TRUE(eventually([&] { return processing()["voice_activation"] == true; }, 5s));
    browser.click(browser.element("#noise-suppression"));
    EXPECT_TRUE(eventually([&] { return processing()["noise_suppression"] == false; }, 5s));
    game.post_json("/audio/processing", R"({"echo_cancellation":false})");
    EXPECT_TRUE(eventually([&] { return states() == "off off on on "; }, 5s)) << states();
    EXPECT_EQ(processing()["auto_gain"], true);
    expect_quiet_console(browser, "the processing switches");
}

// Without a user name the page says what to pass instead of showing a session as if it were trying.
TEST(StatusPageInBrowser, SaysWhenNoMumbleServerIsConfigured) {
    struct Case {
        std::string username, connection, transport;
        bool sentence_shown;
    };
    for (const Case& c : {Case{"", "not configured", "—", true}, Case{"alice", "disconnected", "TCP tunnel", false}}) {
        TestBridge bridge(c.username);
        WebBrowser browser;
        browser.open("http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
        const auto shown = [&] {
            return browser.run("return !document.getElementById('mumble-unconfigured').hidden;").get<bool>();
        };
        ASSERT_TRUE(eventually([&] { return text_of(browser, "connection") == c.connection; }, 10s))
            << "user name '" << c.username << "': " << text_of(browser, "connection");
        EXPECT_EQ(text_of(browser, "transport"), c.transport);
        EXPECT_EQ(shown(), c.sentence_shown);
        EXPECT_EQ(text_of(browser, "mumble-unconfigured"),
                  "No Mumble server configured: start the bridge with --mumble-username NAME to talk to other players.");
        expect_quiet_console(browser, "the page of a bridge without a Mumble server");
    }
}

// The bridge alone has no audio engine, so binaural rendering is chosen but cannot be heard:
// the page says so, as /audio/diag does.
TEST(StatusPageInBrowser, TheBinauralSwitchShowsAndChangesTheModeAndWhyItCannotBeHeard) {
    TestBridge bridge;
    HttpClient game(bridge.port());
    WebBrowser browser;
    browser.open("http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
    const auto mode = [&] { return nlohmann::json::parse(game.get("/audio/spatial").body)["mode"]; };
    const auto hidden = [&] { return browser.run("return document.getElementById('binaural-error').hidden;"); };
    ASSERT_TRUE(eventually([&] { return text_of(browser, "binaural-state") == "stereo pan"; }, 10s));
    EXPECT_EQ(hidden(), true);

    browser.click(browser.element("#binaural"));
    EXPECT_TRUE(eventually([&] { return mode() == "binaural"; }, 5s));
    EXPECT_TRUE(eventually([&] { return hidden() == false; }, 5s));
    EXPECT_EQ(text_of(browser, "binaural-error"),
              "Binaural rendering unavailable, stereo pan in use: HRTF set missing: no audio engine to render it");
    game.post_json("/audio/spatial", R"({"mode":"stereo"})");
    EXPECT_TRUE(eventually([&] { return text_of(browser, "binaural-state") == "stereo pan" && hidden() == true; }, 5s));
    expect_quiet_console(browser, "the binaural switch");
}

// The listener's position source as the bridge has it, changed by a click and by the game alike,
// and whether the game's report holds now.
TEST(StatusPageInBrowser, ThePositionSourceSwitchShowsAndChangesTheChoice) {
    TestBridge bridge;
    HttpClient game(bridge.port());
    WebBrowser browser;
    browser.open("http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
    const auto shown = [&] { return text_of(browser, "game-positions-state"); };
    const auto source = [&] { return nlohmann::json::parse(game.get("/audio/position-source").body)["source"]; };
    ASSERT_TRUE(eventually([&] { return shown().starts_with("off"); }, 10s)) << shown();
    browser.click(browser.element("#game-positions"));
    EXPECT_TRUE(eventually([&] { return source() == "game"; }, 5s));
    EXPECT_TRUE(eventually([&] { return shown().find("no fresh report") != std::string::npos; }, 5s)) << shown();
    EXPECT_TRUE(eventually([&] {
        game.post_json("/players", R"({"players":[]})");
        return shown().find("the game's report places") != std::string::npos;
    }, 5s)) << shown();
    game.post_json("/audio/position-source", R"({"source":"speaker"})");
    EXPECT_TRUE(eventually([&] { return shown().starts_with("off"); }, 5s)) << shown();
    expect_quiet_console(browser, "the position source switch");
}

TEST(StatusPageInBrowser, EveryControlIsLabelledAndTheLayoutFitsAtDoubleZoom) {
    PulseServer pulse{{"Orvin Speakers"}};
    MurmurServer murmur;
    murmur.start();
    MicBridge bob("bob", murmur);
    WebBrowser browser;
    browser.resize(640, 900);  // a 1280-pixel window at 200 %
    browser.open(page_of(bob));
    ASSERT_TRUE(eventually([&] { return text_of(browser, "connection") == "connected"; }, 20s));
    const auto unlabelled = browser.run(
        "return [...document.querySelectorAll('input, select, button')]"
        "  .filter(e => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())"
        "  .map(e => e.id || e.outerHTML);");
    EXPECT_EQ(unlabelled, nlohmann::json::array());
    const auto unreachable = browser.run(
        "return [...document.querySelectorAll('input, select, button')].filter(e => e.tabIndex < 0).map(e => e.id);");
    EXPECT_EQ(unreachable, nlohmann::json::array());
    EXPECT_TRUE(browser.run("return document.documentElement.scrollWidth <= window.innerWidth;").get<bool>());
    expect_quiet_console(browser, "Bob's page at double zoom");
}

}  // namespace
}  // namespace orvin::test
