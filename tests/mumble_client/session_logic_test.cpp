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
    MessageBudget budget{now, 0};  // nothing counted yet: the whole burst free
    AnnouncementPlan plan{now};
    Audience everyone{{1, 2}, 0};  // the root's tree, users 1 and 2
};

TEST_F(AnnouncementCase, NothingIsSaidThatBridgesAssumeAnyway) {
    EXPECT_TRUE(plan.due(everyone, {}, now, budget).empty());
    EXPECT_TRUE(plan.due(everyone, {}, now + announce_repeat, budget).empty()) << "no repeats of the defaults";
    for (int i = 0; i < budget_burst; ++i) EXPECT_TRUE(budget.try_take(now + announce_repeat + budget_margin)) << i;
}

TEST_F(AnnouncementCase, AChangeGoesToEveryoneAtOnceAndANewcomerIsToldTheRest) {
    const OwnAnnouncement riverwood{state::default_voice_range, "Riverwood", true};
    const auto first = plan.due(everyone, riverwood, now, budget);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::get<mumble_proto::UserState>(first[1]).plugin_context(), local::plugin_context("Riverwood"));
    EXPECT_EQ(texts(first), (std::vector<SentText>{{"CELL:Riverwood", {}, {0}}}));
    EXPECT_TRUE(plan.due(everyone, riverwood, now, budget).empty());

    const Audience with_newcomer{{1, 2, 3}, 0};
    EXPECT_EQ(texts(plan.due(with_newcomer, riverwood, now, budget)), (std::vector<SentText>{{"CELL:Riverwood", {3}, {}}}));
    const OwnAnnouncement farther{750.9f, "Riverwood", true};
    EXPECT_EQ(texts(plan.due(with_newcomer, farther, now, budget)), (std::vector<SentText>{{"SDR:750", {}, {0}}}));
    EXPECT_TRUE(plan.due(with_newcomer, {751.3f, "Riverwood", true}, now, budget).empty()) << "under 0.5";

    // A user who left the server and comes back is told again.
    plan.forget(3);
    budget = MessageBudget(now, 0);
    EXPECT_EQ(texts(plan.due(with_newcomer, farther, now, budget)),
              (std::vector<SentText>{{"CELL:Riverwood", {3}, {}}, {"SDR:750", {3}, {}}}));
}

TEST_F(AnnouncementCase, SquaresHaveNoTreeAndTheirNewPlayersAreToldByName) {
    const OwnAnnouncement own{1500, "Whiterun", true};
    const Audience square{{4, 5}, std::nullopt};
    budget = MessageBudget(now, 2);
    EXPECT_EQ(texts(plan.due(square, own, now, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {4, 5}, {}}, {"SDR:1500", {4, 5}, {}}}));
    // A newcomer is told what the others know, and the plugin context follows the texts: both wait
    // for the reserve to fill again.
    EXPECT_EQ(texts(plan.due({{4, 5, 6}, std::nullopt}, own, now, budget)).size(), 0u) << "the budget is spent";
    EXPECT_TRUE(plan.due({{4, 5, 6}, std::nullopt}, own, now + 2s, budget).empty()) << "the reserve is low";
    EXPECT_EQ(texts(plan.due({{4, 5, 6}, std::nullopt}, own, now + 3s + budget_margin, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {6}, {}}, {"SDR:1500", {6}, {}}}));
}

TEST_F(AnnouncementCase, EveryoneIsToldAgainEveryTenSecondsWhenTheBudgetHasRoom) {
    const OwnAnnouncement own{1500, "Whiterun", true};
    ASSERT_EQ(plan.due(everyone, own, now, budget).size(), 3u);
    EXPECT_TRUE(plan.due(everyone, own, now + announce_repeat - 1ms, budget).empty());
    // Ten seconds refilled the budget: both again, to the whole tree.
    EXPECT_EQ(texts(plan.due(everyone, own, now + announce_repeat + budget_margin, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {}, {0}}, {"SDR:1500", {}, {0}}}));

    // A repeat leaves the reserve alone: it waits, and the rest of it goes as the budget fills.
    const auto next = now + 2 * announce_repeat;
    budget = MessageBudget(next, budget_burst - repeat_reserve);
    EXPECT_TRUE(plan.due(everyone, own, next, budget).empty());
    EXPECT_EQ(texts(plan.due(everyone, own, next + 1s + budget_margin, budget)),
              (std::vector<SentText>{{"CELL:Whiterun", {}, {0}}}));
    EXPECT_EQ(texts(plan.due(everyone, own, next + 2s + 2 * budget_margin, budget)),
              (std::vector<SentText>{{"SDR:1500", {}, {0}}}));
    EXPECT_TRUE(plan.due(everyone, own, next + 5s, budget).empty()) << "told again, the next repeat in 10 s";
}

// A stand-in for murmurd's per-user limit as Debian's murmurd 1.3.4 counts it (messageburst 5,
// messagelimit 1; measured by bench_voice_cell_changes): a message is dropped when 5 are counted;
// whole seconds since the last leak let that many go, and the rest of the second is forgotten.
// murmurd leaks also for a message it then drops.
class MurmurLimit {
public:
    explicit MurmurLimit(Clock::time_point now) : leaked_at_(now) {}
    bool takes(Clock::time_point now) const { return leaked(now).counted < 5; }
    bool drops(Clock::time_point now) {
        const State next = leaked(now);
        *this = MurmurLimit(next);
        if (counted_ >= 5) return true;
        ++counted_;
        return false;
    }

private:
    struct State {
        Clock::time_point leaked_at;
        long counted;
    };
    explicit MurmurLimit(State state) : leaked_at_(state.leaked_at), counted_(state.counted) {}
    State leaked(Clock::time_point now) const {
        const long leak = std::chrono::duration_cast<std::chrono::milliseconds>(now - leaked_at_).count() / 1000;
        if (leak == 0) return {leaked_at_, counted_};
        return {now, std::max(0L, counted_ - leak)};
    }

    Clock::time_point leaked_at_;
    long counted_ = 0;
};

// Against murmurd's count at the moments messages reach it, up to 90 ms after they left: nothing
// dropped, and nearly as many sent as a sender that knew murmurd's count exactly.
TEST(MessageBudget, SendsNearlyAllMurmurdTakesAndNothingItDrops) {
    std::mt19937 random(35);
    for (const int longest_gap_ms : {300, 1100, 2500}) {
        Clock::time_point now = Clock::now();
        Clock::time_point arrival = now;
        MurmurLimit murmurd(now);
        MurmurLimit knowing(now);
        ASSERT_FALSE(murmurd.drops(now));  // the login's Version
        ASSERT_FALSE(knowing.drops(now));
        MessageBudget budget(now);
        int sent = 0, could = 0;
        for (int attempt = 0; attempt < 3000; ++attempt) {
            now += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, longest_gap_ms)(random));
            if (knowing.takes(now)) could += knowing.drops(now) ? 0 : 1;
            if (!budget.try_take(now)) continue;
            ++sent;
            arrival = std::max(arrival, now + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 90)(random)));
            ASSERT_FALSE(murmurd.drops(arrival)) << "gaps up to " << longest_gap_ms << " ms, message " << sent;
        }
        EXPECT_GE(sent, 0.85 * could) << "gaps up to " << longest_gap_ms << " ms: " << sent << " of " << could;
    }
}

TEST(MessageBudget, ARepeatLeavesTheLastMessagesToChangesAndWaitsAreCounted) {
    Clock::time_point now = Clock::now();
    MessageBudget budget(now, 0);
    for (int i = 0; i < budget_burst - repeat_reserve; ++i) EXPECT_TRUE(budget.try_take(now, Urgency::repeat)) << i;
    EXPECT_FALSE(budget.try_take(now, Urgency::repeat));
    EXPECT_TRUE(budget.try_take(now, Urgency::change));
    EXPECT_TRUE(budget.try_take(now, Urgency::change));
    EXPECT_FALSE(budget.try_take(now, Urgency::change));
    EXPECT_EQ(budget.waited(), 0u);
    EXPECT_TRUE(budget.try_take(now + 1500ms, Urgency::change));
    EXPECT_EQ(budget.waited(), 1u);
    EXPECT_EQ(budget.longest_wait(), 1500ms);
}

// Within the trip margin of a whole second murmurd may or may not leak: with room to spare a
// message goes, with little left it waits until the budget is sure again.
TEST(MessageBudget, WithLittleRoomLeftItWaitsOutAWholeSecondsEdge) {
    const Clock::time_point now = Clock::now();
    const auto edge = now + 1s - budget_margin / 2;
    MessageBudget roomy(now, 0);
    EXPECT_TRUE(roomy.try_take(edge));
    MessageBudget short_of_room(now, budget_burst - uncertain_reserve);
    EXPECT_FALSE(short_of_room.try_take(edge));
    EXPECT_TRUE(short_of_room.try_take(now + 1s + 2 * budget_margin));
}

// What changes what a listener hears goes first: with repeats waiting for the budget, a new cell
// goes at once, and the repeats only once the reserve has filled again.
TEST_F(AnnouncementCase, ACellChangeQueuedBehindRepeatsGoesFirst) {
    const OwnAnnouncement whiterun{1500, "Whiterun", true};
    ASSERT_EQ(plan.due(everyone, whiterun, now, budget).size(), 3u);
    // Ten seconds on, the repeats are due but the budget is nearly spent, also by a newcomer's wait.
    Clock::time_point at = now + announce_repeat;
    budget = MessageBudget(at, budget_burst - repeat_reserve);
    const Audience with_newcomer{{1, 2, 3}, 0};
    EXPECT_TRUE(plan.due(with_newcomer, whiterun, at, budget).empty());
    at += 500ms;
    EXPECT_TRUE(plan.due(with_newcomer, whiterun, at, budget).empty());

    const OwnAnnouncement riverwood{1500, "Riverwood", true};
    at += 100ms;
    EXPECT_EQ(texts(plan.due(with_newcomer, riverwood, at, budget)), (std::vector<SentText>{{"CELL:Riverwood", {}, {0}}}))
        << "the new cell alone: the plugin context waits with the repeats";
    EXPECT_TRUE(plan.due(with_newcomer, riverwood, at + 1s, budget).empty()) << "the repeat waits for the reserve";
    const auto later = plan.due(with_newcomer, riverwood, at + 3s + budget_margin, budget);
    EXPECT_EQ(texts(later), (std::vector<SentText>{{"SDR:1500", {}, {0}}}));
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(std::get<mumble_proto::UserState>(later[1]).plugin_context(), local::plugin_context("Riverwood"));
    EXPECT_GE(budget.waited(), 1u);
}

// In its square's channel, whose name tells its cell, the bridge sends no "CELL:" text: the
// plugin context and the range only.
TEST_F(AnnouncementCase, InItsSquaresChannelTheCellGoesByTheChannelsName) {
    OwnAnnouncement own{1500, "Whiterun", true, true};
    const Audience square{{4, 5}, std::nullopt};
    const auto first = plan.due(square, own, now, budget);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(texts(first), (std::vector<SentText>{{"SDR:1500", {4, 5}, {}}}));
    ASSERT_TRUE(plan.context_due({1500, "Riverwood", true, true}));
    plan.context_sent({1500, "Riverwood", true, true});
    EXPECT_TRUE(plan.due(square, {1500, "Riverwood", true, true}, now, budget).empty()) << "the move carried the context";
    EXPECT_TRUE(plan.due(square, {1500, "Riverwood", true, true}, now + announce_repeat, budget).size() == 1u);
    // Out of the square's channel (spatial channels refused), the cell goes by text again.
    own = {1500, "Riverwood", true, false};
    EXPECT_EQ(texts(plan.due({{4, 5, 6}, std::nullopt}, own, now + announce_repeat + 1500ms, budget)),
              (std::vector<SentText>{{"CELL:Riverwood", {6}, {}}, {"SDR:1500", {6}, {}}}));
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
    // These ten frames use up 0 to 9. With two frames lost, 10 and 11 are skipped and the next
    // frame gets 12, so the receiver can see the gap.
    for (int i = 0; i < 10; ++i) sequence.next_after_lost(0);
    EXPECT_EQ(sequence.next_after_lost(2), 12u);
    EXPECT_EQ(sequence.next_after_lost(0), 13u);
    EXPECT_EQ(sequence.next(), 14u);  // a terminator takes the next number
}

TEST(SpurtRoute, DecidedAtTheFirstFrameAndKeptToTheEnd) {
    SpurtRoute spurt;
    int asked = 0;
    // Builds a probe that gives a fixed answer and counts its calls, which shows when the route
    // asks about UDP and when it keeps its earlier choice.
    auto udp_now = [&](bool answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    EXPECT_FALSE(spurt.end_spurt());  // silence with no spurt open sends nothing
    EXPECT_EQ(spurt.for_frame(udp_now(false)), SpurtRoute::Route::tunnel);
    EXPECT_EQ(spurt.for_frame(udp_now(true)), SpurtRoute::Route::tunnel);  // UDP came up mid-spurt
    // The second frame did not call its probe at all, so a spurt cannot change route halfway.
    EXPECT_EQ(asked, 1);
    // True means a spurt was open and needs closing. It also clears the choice, so the next frame
    // asks again and can take UDP.
    EXPECT_TRUE(spurt.end_spurt());
    EXPECT_EQ(spurt.for_frame(udp_now(true)), SpurtRoute::Route::udp);
    EXPECT_EQ(asked, 2);
}

// The rows share one stats object and each call may record a change, so the flip counts build up
// in the order of the rows.
TEST(UdpActive, WindowIsStrictAndEveryChangeCountsOneFlip) {
    state::UdpLinkStats stats;
    const std::uint64_t pong = 1'000'000;
    stats.last_pong_ms = pong;
    // A recent pong is not enough without confirmation. This call leaves the flip count at zero,
    // since the first active row below expects 1.
    EXPECT_FALSE(state::udp_active(stats, pong));  // not confirmed yet
    stats.confirmed = true;
    struct Case {
        std::uint64_t now;
        bool active;
        std::uint32_t flips;
    };
    // The window is 10,000 ms: 9,999 after the pong is still active and 10,000 is not. In the last
    // row now lies before the pong, where a plain unsigned subtraction would wrap to a huge age.
    const Case cases[] = {
        {pong + 9'999, true, 1},  {pong + 5, true, 1},        {pong + 10'000, false, 2},
        {pong + 20'000, false, 2}, {pong - 50'000, true, 3},  // a clock that went back keeps it active
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state::udp_active(stats, c.now), c.active) << c.now - pong;
        EXPECT_EQ(stats.udp_transport_flips.load(), c.flips) << c.now - pong;
    }
}

// Times go in as microseconds, the later one first: 1,999 µs is cut to 1 ms. A send time ahead of
// now gives 0 instead of a wrapped unsigned value.
TEST(UdpPing, RoundTripInWholeMillisecondsFlooredAtZero) {
    EXPECT_EQ(transport::ping_round_trip_ms(4'001'999, 4'000'000), 1u);
    EXPECT_EQ(transport::ping_round_trip_ms(4'000'000, 5'000'000), 0u);
}

// Feeds protobuf messages straight to the handlers, with no connection. Each test gets its own
// empty tables, so nothing carries over between tests.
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
    // The actor is a session id. The handler has to find its name in the roster, so a test calls
    // user() first for a sender that should count.
    void text(std::uint32_t actor, const std::string& message) {
        mumble_proto::TextMessage m;
        m.set_actor(actor);
        m.set_message(message);
        handle_text_message(m, tables);
    }
    std::map<std::string, float> ranges() { return tables.source_ranges->get(); }
    std::map<std::string, std::string> cells() { return tables.cell_table->get(); }
};

// Ranges are stored by user name, not by session id. Spaces around the number are accepted, but
// not before the prefix, which is also case-sensitive.
TEST_F(Announcements, RangesFromKnownSendersOnly) {
    user(7, "Ana");
    text(7, "SDR: 2100 ");
    EXPECT_EQ(ranges(), (std::map<std::string, float>{{"Ana", 2100.0f}}));
    // Zero, negative, non-finite and unreadable values must leave the earlier 2100 in place, not
    // erase or replace it.
    for (const char* ignored : {" SDR:50", "SDR:0", "SDR:-3", "SDR:inf", "SDR:nan", "SDR:abc", "SDR:", "sdr:50"}) {
        text(7, ignored);
        EXPECT_EQ(ranges().at("Ana"), 2100.0f) << ignored;
    }
    // Larger ranges are capped at 10000 and not refused.
    text(7, "SDR:25000");
    EXPECT_EQ(ranges().at("Ana"), 10000.0f);
    text(7, "SDR:1.5e2");
    EXPECT_EQ(ranges().at("Ana"), 150.0f);
    text(9, "SDR:300");  // actor 9 is not known yet
    user(9, "Bo");
    // The early message was dropped, not kept for later: learning the name afterwards does not
    // bring its range back.
    EXPECT_EQ(ranges().count("Bo"), 0u);
}

TEST_F(Announcements, CellsAreTrimmedAndNeverEmpty) {
    user(7, "Ana");
    text(7, "CELL:  Riverside  ");
    EXPECT_EQ(cells(), (std::map<std::string, std::string>{{"Ana", "Riverside"}}));
    // Only spaces remain after the prefix, so nothing is left after trimming and the earlier cell
    // stays.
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
    const auto refused = [&] { return tables.refused_announcements->get(); };
    EXPECT_EQ(refused().by_session, (std::map<std::uint32_t, std::uint64_t>{{7, 100}})) << "every refusal counted, no text";
    mumble_proto::UserRemove removed;
    removed.set_session(7);
    handle_user_remove(removed, tables);
    user(7, "Cy");
    text(7, "SDR:abc");
    EXPECT_EQ(log.count("refused announcement: actor=7 msg=\"SDR:abc\" (1 from this sender since the last line)"), 1u)
        << "a new user of the session starts afresh: " << log.text();
    EXPECT_EQ(refused().by_session.at(7), 1u);
    EXPECT_EQ(refused().total, 101u) << "the session's total keeps those of the users who left";
}

TEST_F(Announcements, RosterFollowsUserStateAndRemove) {
    user(7, "Ana");
    // An update without a name, such as a channel move, must not blank the name already known for
    // that session.
    mumble_proto::UserState nameless;
    nameless.set_session(7);
    nameless.set_channel_id(5);
    handle_user_state(nameless, tables);
    EXPECT_EQ(tables.roster->get().at(7), "Ana");
    // Both tables need an entry for Ana before she leaves, or the checks after the removal would
    // pass without proving anything.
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

// Removal goes from session id to name and then to that name's entries, so Bo's range and cell
// must survive both Ana's removal and that of an unknown id.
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
    // Bytes are written in lower-case hex without a leading zero, so 0x0a appears as "a".
    const std::string text = digest_list_text(digest);
    EXPECT_TRUE(text.starts_with("[a, ff, 0, 0")) << text;
    EXPECT_TRUE(text.ends_with(", 0]"));
    // Four digits and 60 zeros make the 64 that 32 bytes need, and either letter case is accepted.
    // One digit fewer, or a character that is not hex, gives no digest.
    const auto parsed = parse_sha256_hex("0aFF" + std::string(60, '0'));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, digest);
    EXPECT_FALSE(parse_sha256_hex(std::string(63, '0')));
    EXPECT_FALSE(parse_sha256_hex(std::string(62, '0') + "zz"));

    const std::vector<std::uint8_t> der = {1, 2, 3};
    // A returned text means refusal. It names the digest computed from these bytes first and the
    // pinned one last, in the same list form as above.
    const auto mismatch = PinnedCertVerifier(digest).check(der);
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(mismatch->starts_with("mumble server cert sha256 mismatch: got [")) << *mismatch;
    EXPECT_TRUE(mismatch->ends_with("expected " + text)) << *mismatch;
}

TEST(TlsServerName, HostTextsThatAreNotDnsNames) {
    // No value means the name is acceptable. Underscores, inner hyphens, one-letter labels and a
    // trailing dot all pass, while an empty label or one that starts with a hyphen does not.
    for (const char* good : {"voice.tessaland.net", "localhost", "a-b.c_d.example.", "x1"}) {
        EXPECT_EQ(dns_name_problem(good), std::nullopt) << good;
    }
    for (const char* bad : {"", "-a.b", "a..b", "a b", "exa mple.com", "a/b"}) {
        EXPECT_NE(dns_name_problem(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace orvin::mumble_client
