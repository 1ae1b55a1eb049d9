// The rules of who may use the control API: the hosts a request may name, the origins of the
// player's own machine, and the origins a launcher may add.
#include "bridge/access_policy.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {

TEST(AccessPolicy, HostMustNameThisServerAndItsPort) {
    struct Case {
        const char* host;
        std::uint16_t port;
        bool own;
    };
    for (const Case& c : {
             Case{"127.0.0.1:19999", 19999, true},  Case{"localhost:19999", 19999, true},
             Case{"LocalHost:19999", 19999, true},  Case{"[::1]:19999", 19999, true},
             Case{"127.0.0.1", 80, true},           Case{"localhost", 80, true},
             Case{"127.0.0.1", 19999, false},       Case{"127.0.0.1:19998", 19999, false},
             Case{"127.0.0.1:", 19999, false},      Case{"127.0.0.1:019999x", 19999, false},
             Case{"evil.example:19999", 19999, false}, Case{"evil.example", 80, false},
             Case{"127.0.0.2:19999", 19999, false}, Case{"localhost.:19999", 19999, false},
             Case{"127.0.0.1.evil.example:19999", 19999, false}, Case{"[::1", 19999, false},
             Case{"[::1]19999", 19999, false},      Case{"127.0.0.1:19999:1", 19999, false},
             Case{"", 19999, false},
         }) {
        EXPECT_EQ(bridge::is_own_host(c.host, c.port), c.own) << c.host << " on " << c.port;
    }
}

TEST(AccessPolicy, LocalOriginsAreFilePagesOtherSchemesAndLoopbackPages) {
    struct Case {
        const char* origin;
        bool local;
    };
    for (const Case& c : {
             Case{"null", true},
             Case{"coui://game", true},
             Case{"app://launcher.example", true},
             Case{"http://127.0.0.1:5173", true},
             Case{"http://127.255.0.9", true},
             Case{"https://localhost", true},
             Case{"http://LOCALHOST:3000", true},
             Case{"http://[::1]:8080", true},
             Case{"https://evil.example", false},
             Case{"http://127.0.0.1.evil.example", false},
             Case{"http://localhost.evil.example", false},
             Case{"http://192.168.1.10", false},
             Case{"http://128.0.0.1", false},
             Case{"http://127.0.0.256", false},
             Case{"http://127.0.0", false},
             Case{"http://0x7f.0.0.1", false},
             Case{"http://[::2]", false},
             Case{"http://evil.example@127.0.0.1", false},
             Case{"http://127.0.0.1/path", false},
             Case{"Null", false},
             Case{"", false},
             Case{"127.0.0.1", false},
         }) {
        EXPECT_EQ(bridge::is_local_origin(c.origin), c.local) << c.origin;
    }
}

TEST(AccessPolicy, CanonicalOriginsAreWhatBrowsersSend) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: refused
    };
    // Even a lone trailing slash is refused rather than trimmed. Ports 0 and 65536 lie just
    // outside the usable range. "null" is refused here although is_local_origin accepts it, and
    // "*" cannot be used as a wildcard.
    for (const Case& c : {
             Case{"https://launcher.example", "https://launcher.example"},
             Case{"HTTPS://Launcher.Example:443", "https://launcher.example"},
             Case{"http://launcher.example:80", "http://launcher.example"},
             Case{"https://launcher.example:8443", "https://launcher.example:8443"},
             Case{"http://[2001:db8::1]:8080", "http://[2001:db8::1]:8080"},
             Case{"coui://game", "coui://game"},
             Case{"https://launcher.example/", nullptr},
             Case{"https://launcher.example/ui", nullptr},
             Case{"https://user@launcher.example", nullptr},
             Case{"https://launcher.example:0", nullptr},
             Case{"https://launcher.example:65536", nullptr},
             Case{"https://", nullptr},
             Case{"launcher.example", nullptr},
             Case{"*", nullptr},
             Case{"null", nullptr},
             Case{"https://launcher example", nullptr},
             Case{"1http://launcher.example", nullptr},
         }) {
        const auto canonical = bridge::canonical_origin(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(canonical) << c.text;
        } else {
            // Must be an ASSERT, since the next line dereferences the optional; a failure here
            // also skips the remaining rows.
            ASSERT_TRUE(canonical) << c.text;
            EXPECT_EQ(*canonical, c.canonical);
        }
    }
}

TEST(AccessPolicy, AddedOriginsMatchExactlyInTheBrowsersForm) {
    const bridge::AccessPolicy policy({"https://launcher.example", "https://tools.example:8443"});
    EXPECT_TRUE(policy.allows_origin("https://launcher.example"));
    // 443 is the default port of https, so this is the same origin as the entry added without a
    // port.
    EXPECT_TRUE(policy.allows_origin("https://launcher.example:443"));
    EXPECT_TRUE(policy.allows_origin("https://tools.example:8443"));
    EXPECT_TRUE(policy.allows_origin("http://127.0.0.1:5173")) << "local pages stay allowed";
    EXPECT_FALSE(policy.allows_origin("http://launcher.example"));
    // Without a port this means 443, which is not the added 8443.
    EXPECT_FALSE(policy.allows_origin("https://tools.example"));
    EXPECT_FALSE(policy.allows_origin("https://sub.launcher.example"));
    EXPECT_FALSE(policy.allows_origin("https://launcher.example.evil.example"));
    // With nothing added the same origin is refused, so the acceptance above comes from the list.
    EXPECT_FALSE(bridge::AccessPolicy().allows_origin("https://launcher.example"));
}

}  // namespace
}  // namespace orvin::test
