// The session's decisions that need no server: what is announced to whom and when, the message
// budget, sequence numbers, spurt routes, the UDP activity window, announcements and the roster.
#include "local/link_context.hpp"
#include "mumble_client/announcements.hpp"
#include "mumble_client/message_budget.hpp"
#include "mumble_client/message_handling.hpp"
#include "mumble_client/outbound_tasks.hpp"
#include "mumble_client/pinned_cert_verifier.hpp"
#include "mumble_client/tls_connection.hpp"
#include "state/udp_link_stats.hpp"
#include "support/log_capture.hpp"
#include "transport/udp_voice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace orvin::mumble_client {
namespace {
using namespace std::chrono_literals;

using Clock = clock::Monotonic;

// The text messages among `messages`: their texts and whom each went to.
struct SentText {
    std::string text;
    std::vector<std::uint32_t> sessions;
    std::vector<std::uint32_t> trees;

    bool operator==(const SentText&) const = default;
};
std::vector<SentText> texts(const std::vector<transport::ControlMessage>& messages) {
    std::vector<SentText> found;
    for (const auto& message : messages) {
        if (const auto* text = std::get_if<mumble_proto::TextMessage>(&message)) {
            found.push_back({text->message(), {text->session().begin(), text->session().end()},
                             {text->tree_id().begin(), text->tree_id().end()}});
        }
    }
    return found;
}

struct AnnouncementCase : testing::Test {
    Clock::time_point now = Clock::now();
    MessageBudget budget{now, budget_burst};
    AnnouncementPlan plan{now};
    Audience everyone{{1, 2}, 0};  // the root's tree, users 1 and 2
};

TEST_F(AnnouncementCase, NothingIsSaidThatBridgesAssumeAnyway) {
    EXPECT_TRUE(plan.due(everyone, {}, now, budget).empty());
    EXPECT_TRUE(plan.due(everyone, {}, now + announce_repeat, budget).empty()) << "no repeats of the defaults";
    EXPECT_EQ(budget.available(now + announce_repeat), budget_burst);
}

TEST_F(AnnouncementCase, AChangeGoesToEveryoneAtOnceAndANewcomerIsToldTheRest) {
    const OwnAnnouncement riverwood{state::default_voice_range, "Riverwood", true};
    const auto first = plan.due(everyone, riverwood, now, budget);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::get<mumble_proto::UserState>(first[0]).plugin_context(), local::plugin_context("Riverwood"));
    EXPECT_EQ(texts(first), (std::vector<SentText>{{"CELL:Riverwood", {}, {0}}}));
    EXPECT_TRUE(plan.due(everyone, riverwood, now, budget).empty());

    const Audience with_newcomer{{1, 2, 3}, 0};
    EXPECT_EQ(texts(plan.due(with_newcomer, riverwood, now, budget)), (std::vector<SentText>{{"CELL:Riverwood", {3}, {}}}));
    const OwnAnnouncement farther{750.9f, "Riverwood", true};
    EXPECT_EQ(texts(plan.due(with_newcomer, farther, now, budget)), (std::vector<SentText>{{"SDR:750", {}, {0}}}));
    EXPECT_TRUE(plan.due(with_newcomer, {751.3f, "Riverwood", true}, now, budget).empty()) << "under 0.5";

    // A user who left the server and comes back is told again.
    plan.forget(3);
    budget = MessageBudget(now, budget_burst);
    EXPECT_EQ(texts(plan.due(with_newcomer, farther, now, budget)),
              (std::vector<SentText>{{"CELL:Riverwood", {3}, {}}, {"SDR:750", {3}, {}}}));
}

TEST_F(AnnouncementCase, SquaresHaveNoTreeAndTheirNewPlayersAreToldByName) {
    const OwnAnnouncement own{1500, "Whiterun", true};
    const Audience square{{4, 5}, std::nullopt};
    budget = MessageBudget(now, 3.0);
    EXPECT_EQ(texts(plan.due(square, own, now, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {4, 5}, {}}, {"SDR:1500", {4, 5}, {}}}));
    EXPECT_EQ(texts(plan.due({{4, 5, 6}, std::nullopt}, own, now, budget)).size(), 0u) << "the budget is spent";
    EXPECT_EQ(texts(plan.due({{4, 5, 6}, std::nullopt}, own, now + 2500ms, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {6}, {}}}));
}

TEST_F(AnnouncementCase, EveryoneIsToldAgainEveryTenSecondsWhenTheBudgetHasRoom) {
    const OwnAnnouncement own{1500, "Whiterun", true};
    ASSERT_EQ(plan.due(everyone, own, now, budget).size(), 3u);
    EXPECT_TRUE(plan.due(everyone, own, now + announce_repeat - 1ms, budget).empty());
    // Ten seconds refilled the budget: both again, to the whole tree.
    EXPECT_EQ(texts(plan.due(everyone, own, now + announce_repeat, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {}, {0}}, {"SDR:1500", {}, {0}}}));

    // With less than the repeat and a newcomer's worth to spare, it waits for the budget.
    const auto next = now + 2 * announce_repeat;
    budget = MessageBudget(next, 2.0);
    EXPECT_TRUE(plan.due(everyone, own, next, budget).empty());
    EXPECT_TRUE(plan.due(everyone, own, next + 2500ms, budget).empty());
    EXPECT_EQ(texts(plan.due(everyone, own, next + 5000ms, budget)).size(), 2u);
}

// A stand-in for murmurd's per-user limit as Debian's murmurd 1.3.4 counts it (messageburst 5,
// messagelimit 1): a message is dropped when 5 are counted; whole seconds since the last leak
// let that many go, and the rest of the second is forgotten.
class MurmurLimit {
public:
    explicit MurmurLimit(Clock::time_point now) : leaked_at_(now) {}
    bool drops(Clock::time_point now) {
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - leaked_at_).count();
        if (const long leak = ms / 1000; leak > 0) {
            leaked_at_ = now;
            counted_ = std::max(0L, counted_ - leak);
        }
        if (counted_ > 5 - 1) return true;
        ++counted_;
        return false;
    }

private:
    Clock::time_point leaked_at_;
    long counted_ = 0;
};

TEST(MessageBudget, WhatItLetsThroughMurmurdNeverDrops) {
    std::mt19937 random(35);
    for (int run = 0; run < 20; ++run) {
        Clock::time_point now = Clock::now();
        const Clock::time_point start = now;
        MurmurLimit murmurd(now);
        ASSERT_FALSE(murmurd.drops(now));  // the login's Version
        MessageBudget budget(now);
        int sent = 0;
        for (int attempt = 0; attempt < 2000; ++attempt) {
            now += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random));
            if (!budget.try_take(now)) continue;
            ++sent;
            ASSERT_FALSE(murmurd.drops(now)) << "run " << run << ", message " << sent;
        }
        const double seconds = std::chrono::duration<double>(now - start).count();
        EXPECT_LE(sent / seconds, 0.41);
    }
}

TEST(AnnouncementTexts, RangeAndCell) {
    const std::pair<float, const char*> cases[] = {
        {300.7f, "SDR:300"}, {2100.0f, "SDR:2100"}, {-3.0f, "SDR:0"}, {NAN, "SDR:0"},
        {5e9f, "SDR:4294967295"}, {4294967296.0f, "SDR:4294967295"}, {0.9f, "SDR:0"},
    };
    for (const auto& [range, text] : cases) EXPECT_EQ(range_announcement(range), text);
    EXPECT_EQ(cell_announcement("unknown"), "CELL:unknown");
    EXPECT_EQ(cell_announcement(""), "CELL:");
}

TEST(VoiceSequence, LostFramesSkipNumbers) {
    VoiceSequence sequence;
    for (int i = 0; i < 10; ++i) sequence.next_after_lost(0);
    EXPECT_EQ(sequence.next_after_lost(2), 12u);
    EXPECT_EQ(sequence.next_after_lost(0), 13u);
    EXPECT_EQ(sequence.next(), 14u);  // a terminator takes the next number
}

TEST(SpurtRoute, DecidedAtTheFirstFrameAndKeptToTheEnd) {
    SpurtRoute spurt;
    int asked = 0;
    auto udp_now = [&](bool answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    EXPECT_FALSE(spurt.end_spurt());  // silence with no spurt open sends nothing
    EXPECT_EQ(spurt.for_frame(udp_now(false)), SpurtRoute::Route::tunnel);
    EXPECT_EQ(spurt.for_frame(udp_now(true)), SpurtRoute::Route::tunnel);  // UDP came up mid-spurt
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(spurt.end_spurt());
    EXPECT_EQ(spurt.for_frame(udp_now(true)), SpurtRoute::Route::udp);
    EXPECT_EQ(asked, 2);
}

TEST(UdpActive, WindowIsStrictAndEveryChangeCountsOneFlip) {
    state::UdpLinkStats stats;
    const std::uint64_t pong = 1'000'000;
    stats.last_pong_ms = pong;
    EXPECT_FALSE(state::udp_active(stats, pong));  // not confirmed yet
    stats.confirmed = true;
    struct Case {
        std::uint64_t now;
        bool active;
        std::uint32_t flips;
    };
    const Case cases[] = {
        {pong + 9'999, true, 1},  {pong + 5, true, 1},        {pong + 10'000, false, 2},
        {pong + 20'000, false, 2}, {pong - 50'000, true, 3},  // a clock that went back keeps it active
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state::udp_active(stats, c.now), c.active) << c.now - pong;
        EXPECT_EQ(stats.udp_transport_flips.load(), c.flips) << c.now - pong;
    }
}

TEST(UdpPing, RoundTripInWholeMillisecondsFlooredAtZero) {
    EXPECT_EQ(transport::ping_round_trip_ms(4'001'999, 4'000'000), 1u);
    EXPECT_EQ(transport::ping_round_trip_ms(4'000'000, 5'000'000), 0u);
}

class Announcements : public testing::Test {
protected:
    SessionTables tables{std::make_shared<Guarded<std::map<std::uint32_t, std::string>>>(),
                         std::make_shared<Guarded<std::map<std::string, float>>>(),
                         std::make_shared<Guarded<std::map<std::string, std::string>>>()};

    void user(std::uint32_t session, const char* name) {
        mumble_proto::UserState state;
        state.set_session(session);
        state.set_name(name);
        state.set_channel_id(3);
        handle_user_state(state, tables);
    }
    void text(std::uint32_t actor, const std::string& message) {
        mumble_proto::TextMessage m;
        m.set_actor(actor);
        m.set_message(message);
        handle_text_message(m, tables);
    }
    std::map<std::string, float> ranges() { return tables.source_ranges->get(); }
    std::map<std::string, std::string> cells() { return tables.cell_table->get(); }
};

TEST_F(Announcements, RangesFromKnownSendersOnly) {
    user(7, "Ana");
    text(7, "SDR: 2100 ");
    EXPECT_EQ(ranges(), (std::map<std::string, float>{{"Ana", 2100.0f}}));
    for (const char* ignored : {" SDR:50", "SDR:0", "SDR:-3", "SDR:inf", "SDR:nan", "SDR:abc", "SDR:", "sdr:50"}) {
        text(7, ignored);
        EXPECT_EQ(ranges().at("Ana"), 2100.0f) << ignored;
    }
    text(7, "SDR:25000");
    EXPECT_EQ(ranges().at("Ana"), 10000.0f);
    text(7, "SDR:1.5e2");
    EXPECT_EQ(ranges().at("Ana"), 150.0f);
    text(9, "SDR:300");  // actor 9 is not known yet
    user(9, "Bo");
    EXPECT_EQ(ranges().count("Bo"), 0u);
}

TEST_F(Announcements, CellsAreTrimmedAndNeverEmpty) {
    user(7, "Ana");
    text(7, "CELL:  Riverside  ");
    EXPECT_EQ(cells(), (std::map<std::string, std::string>{{"Ana", "Riverside"}}));
    text(7, "CELL:   ");
    EXPECT_EQ(cells().at("Ana"), "Riverside");
    text(8, "CELL:Whiterun");
    EXPECT_EQ(cells().size(), 1u);
}

// What one sender writes costs the log one line at once and then one every 10 s (the rule's
// own test is in tests/common), texts and refused announcements alike, each told with its count.
TEST_F(Announcements, ASendersFloodOfTextsAndRefusedAnnouncementsCostsOneLine) {
    const test::LogCapture log;
    user(7, "Ana");
    user(8, "Bo");
    for (int i = 0; i < 50; ++i) {
        text(7, "hello " + std::to_string(i));
        text(7, "SDR:nan");
        text(7, "CELL: ");
    }
    text(8, "hi");
    EXPECT_EQ(log.count("actor=7 "), 1u) << log.text();
    EXPECT_EQ(log.count("text: actor=7 msg=\"hello 0\" (1 from this sender since the last line)"), 1u) << log.text();
    EXPECT_EQ(log.count("actor=8 "), 1u) << "another sender has a budget of its own";
    mumble_proto::UserRemove removed;
    removed.set_session(7);
    handle_user_remove(removed, tables);
    user(7, "Cy");
    text(7, "SDR:abc");
    EXPECT_EQ(log.count("refused announcement: actor=7 msg=\"SDR:abc\" (1 from this sender since the last line)"), 1u)
        << "a new user of the session starts afresh: " << log.text();
}

TEST_F(Announcements, RosterFollowsUserStateAndRemove) {
    user(7, "Ana");
    mumble_proto::UserState nameless;
    nameless.set_session(7);
    nameless.set_channel_id(5);
    handle_user_state(nameless, tables);
    EXPECT_EQ(tables.roster->get().at(7), "Ana");
    text(7, "SDR:100");
    text(7, "CELL:Dock");
    mumble_proto::UserRemove removed;
    removed.set_session(7);
    handle_user_remove(removed, tables);
    EXPECT_TRUE(tables.roster->get().empty());
    // What Ana announced leaves with her, so rejoins under new session ids do not pile up.
    EXPECT_EQ(ranges().count("Ana"), 0u);
    EXPECT_EQ(cells().count("Ana"), 0u);
}

TEST_F(Announcements, RemovingOneUserKeepsTheOthersEntries) {
    user(7, "Ana");
    user(8, "Bo");
    text(7, "SDR:100");
    text(8, "SDR:200");
    text(8, "CELL:Dock");
    mumble_proto::UserRemove removed;
    removed.set_session(7);
    handle_user_remove(removed, tables);
    removed.set_session(99);  // unknown: nothing else changes
    handle_user_remove(removed, tables);
    EXPECT_EQ(ranges(), (std::map<std::string, float>{{"Bo", 200.0f}}));
    EXPECT_EQ(cells(), (std::map<std::string, std::string>{{"Bo", "Dock"}}));
}

TEST(PinnedCert, DigestTextsAndMismatch) {
    Sha256Digest digest{};
    digest[0] = 0x0a;
    digest[1] = 0xff;
    const std::string text = digest_list_text(digest);
    EXPECT_TRUE(text.starts_with("[a, ff, 0, 0")) << text;
    EXPECT_TRUE(text.ends_with(", 0]"));
    const auto parsed = parse_sha256_hex("0aFF" + std::string(60, '0'));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, digest);
    EXPECT_FALSE(parse_sha256_hex(std::string(63, '0')));
    EXPECT_FALSE(parse_sha256_hex(std::string(62, '0') + "zz"));

    const std::vector<std::uint8_t> der = {1, 2, 3};
    const auto mismatch = PinnedCertVerifier(digest).check(der);
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(mismatch->starts_with("mumble server cert sha256 mismatch: got [")) << *mismatch;
    EXPECT_TRUE(mismatch->ends_with("expected " + text)) << *mismatch;
}

TEST(TlsServerName, HostTextsThatAreNotDnsNames) {
    for (const char* good : {"voice.tessaland.net", "localhost", "a-b.c_d.example.", "x1"}) {
        EXPECT_EQ(dns_name_problem(good), std::nullopt) << good;
    }
    for (const char* bad : {"", "-a.b", "a..b", "a b", "exa mple.com", "a/b"}) {
        EXPECT_NE(dns_name_problem(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace orvin::mumble_client
