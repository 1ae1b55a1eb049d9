// Websites in a real browser try to open the player's microphone: a page of another site through
// a cross-origin request, and a page whose own name was rebound to the bridge's address. Both
// fail, while the status page at the bridge's own origin still changes settings.
#include "support/foreign_site.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"
#include "support/web_browser.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvin::test {
namespace {
namespace asio = boost::asio;

constexpr const char* somebody_elses_page = "<!DOCTYPE html><title>Somewhere else</title><p>A website.</p>";
const asio::ip::address rebound_address = asio::ip::make_address("127.0.0.2");

// What a script of the open page gets when it asks `url` to open the microphone: the answer's
// status, or the browser's refusal to hand it over.
std::string try_to_unmute(WebBrowser& browser, const std::string& url) {
    return browser
        .run("return fetch('" + url +
             "', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{\"mute_input\":false}'})"
             ".then(r => 'status ' + r.status, e => 'refused: ' + e.name);")
        .get<std::string>();
}

std::string try_to_read(WebBrowser& browser, const std::string& url) {
    return browser.run("return fetch('" + url + "').then(r => r.text(), e => 'refused: ' + e.name);").get<std::string>();
}

bool microphone_muted(HttpClient& client) {
    return nlohmann::json::parse(client.get("/audio/settings").body)["mute_input"].get<bool>();
}

TEST(WebOriginsInBrowser, NoOtherSiteOpensTheMicrophoneAndTheStatusPageStillDoes) {
    TestBridge bridge;
    HttpClient client(bridge.port());
    const std::string bridge_url = "http://127.0.0.1:" + std::to_string(bridge.port());
    ForeignSite attacker({asio::ip::address_v4::loopback(), 0}, somebody_elses_page);
    ForeignSite rebinding({rebound_address, bridge.port()}, somebody_elses_page);
    WebBrowser browser({"--host-resolver-rules=MAP attacker.test 127.0.0.1, MAP rebind.test " + rebound_address.to_string()});

    // Another site's page asks the bridge across origins: its preflight gets no grant.
    browser.open("http://attacker.test:" + std::to_string(attacker.port()) + "/");
    EXPECT_EQ(try_to_unmute(browser, bridge_url + "/audio/settings"), "refused: TypeError");
    EXPECT_EQ(try_to_read(browser, bridge_url + "/audio/speakers"), "refused: TypeError");
    EXPECT_TRUE(microphone_muted(client));

    // A page whose name now leads to the bridge asks it as its own origin: the Host is not the bridge's.
    const std::string rebound_url = "http://rebind.test:" + std::to_string(bridge.port());
    browser.open(rebound_url + "/");
    rebinding.lead_to({asio::ip::address_v4::loopback(), bridge.port()});
    EXPECT_EQ(try_to_unmute(browser, rebound_url + "/audio/settings"), "status 421");
    EXPECT_EQ(try_to_read(browser, rebound_url + "/audio/speakers"), R"({"error":"host not allowed"})");
    EXPECT_TRUE(microphone_muted(client));

    // The status page, at the bridge's own origin, is served and may change settings.
    browser.open(bridge_url + "/");
    EXPECT_EQ(try_to_unmute(browser, "/audio/settings"), "status 200");
    EXPECT_FALSE(microphone_muted(client));
}

}  // namespace
}  // namespace orvin::test
