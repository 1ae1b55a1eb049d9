// The spatial channels without a server: the grid and its channel names, the server's tree as a
// connection learns it, the moves the bridge makes and how it takes a refusal, and voice targets.
#include "mumble_client/channel_mover.hpp"
#include "mumble_client/server_view.hpp"
#include "mumble_client/spatial_grid.hpp"
#include "mumble_client/voice_targets.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace orvin::mumble_client {
namespace {
using namespace std::chrono_literals;

// Squares are 2100 units wide and numbered from the origin. The first part pins plain lookup by
// position, the second the stateful form, which needs the square the player was in before.
TEST(SpatialGrid, SquaresAndTheirHysteresis) {
    EXPECT_EQ(square_at(0, 0), (GridSquare{0, 0}));
    // Coordinates round down, not toward zero: y of -0.1 already lies in square -1. Truncation
    // would put it in 0 and make that square twice as wide as the others.
    EXPECT_EQ(square_at(2099.9f, -0.1f), (GridSquare{0, -1}));
    EXPECT_EQ(square_at(-2100, 4200), (GridSquare{-1, 2}));
    // Positions too large for an int are held at its limits, since converting an out-of-range
    // float to an integer is undefined in C++. The lower limit is written as a subtraction because
    // 2147483648 does not fit an int literal.
    EXPECT_EQ(square_at(3e38f, -3e38f), (GridSquare{2147483647, -2147483647 - 1}));

    // Walking east from square 0 and back: the square changes only past the hysteresis.
    struct Step {
        float x;
        GridSquare square;
    };
    // The edge between squares 0 and 1 is at 2100. Going east, 2300 still counts as square 0 and
    // 2311 as square 1; coming back, 2000 stays in 1 and only 1889 returns to 0. The last step
    // jumps from square -1 straight to 5000 / 2100 = 2, so a teleport does not pass through the
    // squares between.
    const Step walk[] = {{1000, {0, 0}}, {2100 + 200, {0, 0}}, {2100 + 211, {1, 0}}, {2000, {1, 0}},
                         {2100 - 211, {0, 0}}, {-300, {-1, 0}}, {5000, {2, 0}}};
    // Starts empty, as for a player whose position was never reported; the first step then has no
    // earlier square to hold on to.
    std::optional<GridSquare> current;
    for (const Step& step : walk) {
        current = square_after_move(current, step.x, 1000);
        EXPECT_EQ(*current, step.square) << step.x;
    }
}

// The result covers the box around the position, not a circle. With a range of 2310 from (100,
// 100), x and y each run from -2210 to 2410, which touches squares -2 to 1, so 4 x 4 = 16. Square
// (-2, -2) is among them although its nearest corner is about 3111 units away.
TEST(SpatialGrid, TheSquaresWithinReach) {
    EXPECT_EQ(squares_within(1000, 1000, 2100 + square_hysteresis).size(), 9u);   // the square and its ring
    EXPECT_EQ(squares_within(100, 100, 2100 + square_hysteresis).size(), 16u);    // near a corner, one more row
    // From -5000 to 7000 on each axis: squares -3 to 3, so 7 x 7 = 49.
    EXPECT_EQ(squares_within(1000, 1000, 6000).size(), 49u);                      // a long range reaches further
    const auto near_origin = squares_within(100, 100, 2310);
    // Squares come out in ascending order, from the lowest corner to the highest.
    EXPECT_EQ(near_origin.front(), (GridSquare{-2, -2}));
    EXPECT_EQ(near_origin.back(), (GridSquare{1, 1}));
}

TEST(SpatialGrid, ChannelNamesKeepToMurmursDefaultRuleAndStayApart) {
    // A byte the rule or the name format cannot take is written as its two hex digits in brackets.
    // The characters # and | are escaped although murmurd accepts them, because they separate the
    // cell from its coordinates. Spaces are escaped only at the ends, and a UTF-8 letter becomes
    // one escape per byte.
    const std::pair<const char*, const char*> cases[] = {
        {"Riverwood", "Riverwood#3|-1"},
        {"Ciudad Vieja", "Ciudad Vieja#3|-1"},
        {" Riverwood ", "[20]Riverwood[20]#3|-1"},
        {"a,b#c|d", "a[2C]b[23]c[7C]d#3|-1"},
        {"[5B]", "[5B]5B[5D]#3|-1"},
        {"K\xc3\xb6nigsberg", "K[C3][B6]nigsberg#3|-1"},
    };
    // murmurd's default channelname: [ \-=\w\#\[\]\{\}\(\)\@\|]+
    const std::regex murmur_rule(R"([ \-=\w#\[\]\{\}\(\)@|]+)");
    for (const auto& [cell, name] : cases) {
        const std::string made = square_channel_name(cell, {3, -1});
        EXPECT_EQ(made, name);
        EXPECT_TRUE(std::regex_match(made, murmur_rule)) << made;
        EXPECT_EQ(cell_of_square_channel(made), cell) << "a listener reads the cell back from the name";
    }
    // Brackets must be escaped too: the cell "[" becomes "[5B]", which a cell really called "[5B]"
    // would otherwise share, putting players of two cells into one channel.
    EXPECT_NE(square_channel_name("[5B]", {0, 0}), square_channel_name("[", {0, 0}));
}

TEST(SpatialGrid, NamesThatAreNoSquaresChannelTellNoCell) {
    // Parsing is strict, so an ordinary channel is not taken for a square: the cell may not be
    // empty, there must be exactly two whole numbers after the #, and an escape needs two hex
    // digits and its closing bracket.
    for (const char* name : {"Root", "Tessaland", "#0|0", "Riverwood#", "Riverwood#1", "Riverwood#1|x", "Riverwood#1|2|3",
                             "River[2]wood#0|0", "River[ZZ]wood#0|0", "Riverwood[2C#0|0"}) {
        EXPECT_EQ(cell_of_square_channel(name), std::nullopt) << name;
    }
}

mumble_proto::ChannelState channel(std::uint32_t id, const std::string& name, std::uint32_t parent) {
    mumble_proto::ChannelState state;
    state.set_channel_id(id);
    state.set_name(name);
    // The root has no parent, so the field stays unset for it and the argument is ignored.
    if (id != root_channel) state.set_parent(parent);
    return state;
}

mumble_proto::UserState user(std::uint32_t session, std::optional<std::uint32_t> in_channel) {
    mumble_proto::UserState state;
    state.set_session(session);
    // Left unset, the field means "no change of channel", which differs from being set to 0, the
    // root.
    if (in_channel) state.set_channel_id(*in_channel);
    return state;
}

mumble_proto::ChannelRemove removal(std::uint32_t channel) {
    mumble_proto::ChannelRemove message;
    message.set_channel_id(channel);
    return message;
}

mumble_proto::ServerSync sync(std::uint32_t session) {
    mumble_proto::ServerSync message;
    message.set_session(session);
    return message;
}

// Root, Tessaland below it and Voice below that; we are session 7 in the root.
ServerView small_server() {
    // Messages are noted in the order murmurd greets a connection: channels, then users, then the
    // sync that tells which session is ours.
    ServerView view;
    view.note(channel(0, "Root", 0));
    view.note(channel(1, "Tessaland", 0));
    view.note(channel(2, "Voice", 1));
    view.note(user(7, 0));
    view.note(sync(7));
    return view;
}

// Paths start below the root, so an empty path or a lone slash is the root itself and "Voice"
// alone is not found. In the other direction the root is spelled "Root", so path_of does not give
// back the empty path.
TEST(ServerView, PathsUsersAndChanges) {
    ServerView view = small_server();
    EXPECT_EQ(view.channel_at_path(""), 0u);
    EXPECT_EQ(view.channel_at_path("/"), 0u);
    EXPECT_EQ(view.channel_at_path("Tessaland/Voice"), 2u);
    EXPECT_EQ(view.channel_at_path("/Tessaland/"), 1u);
    EXPECT_FALSE(view.channel_at_path("Voice"));
    EXPECT_EQ(view.path_of(2), "Tessaland/Voice");
    EXPECT_EQ(view.path_of(0), "Root");

    view.note(user(8, 2));
    view.note(user(9, 1));
    view.note(user(9, std::nullopt));  // an update that does not move the user
    EXPECT_EQ(view.own_channel(), 0u);
    EXPECT_EQ(view.users_in({2}), (std::set<std::uint32_t>{8}));
    // Counts the channel itself as well as those under it: user 9 is in channel 1, user 8 in its
    // child 2. By contrast, users_in takes exactly the channels it is given.
    EXPECT_EQ(view.users_below(1), (std::set<std::uint32_t>{8, 9}));
    EXPECT_EQ(view.users_below(0), (std::set<std::uint32_t>{8, 9}));  // never ourselves

    mumble_proto::UserRemove left;
    left.set_session(8);
    view.note(left);
    view.note(removal(2));
    EXPECT_TRUE(view.users_in({2}).empty());
    EXPECT_FALSE(view.channel_at_path("Tessaland/Voice"));
}

mumble_proto::PermissionDenied denied(mumble_proto::PermissionDenied::DenyType type, std::uint32_t permission = 0) {
    mumble_proto::PermissionDenied message;
    message.set_type(type);
    if (permission != 0) message.set_permission(permission);
    return message;
}

using Denied = mumble_proto::PermissionDenied;
const std::optional<std::string> riverwood = std::string("Riverwood#0|0");

// The tests play the server: step gets its time as an argument, so nothing sleeps, and a move only
// takes effect once the test notes the answer in the view or passes a denial to the mover. We
// start in the root with none of the message budget spent.
struct MoverCase : testing::Test {
    clock::Monotonic::time_point now = clock::Monotonic::now();
    MessageBudget budget{now, 0};
    ServerView view = small_server();
};

TEST_F(MoverCase, MakesTheSquaresChannelOrJoinsTheOneAnotherBridgeMadeFirst) {
    ChannelMover mover("");
    auto move = mover.step(view, riverwood, now, budget);
    ASSERT_TRUE(move);
    // The kind of message tells the move: a ChannelState makes a channel, a UserState joins one
    // that exists.
    const auto& create = std::get<mumble_proto::ChannelState>(*move);
    EXPECT_EQ(create.name(), "Riverwood#0|0");
    EXPECT_EQ(create.parent(), 0u);
    EXPECT_TRUE(create.temporary());
    EXPECT_FALSE(mover.step(view, riverwood, now + 1s, budget)) << "waits for the answer";

    // Another bridge was quicker: its channel arrives, then the refusal of ours.
    view.note(channel(5, "Riverwood#0|0", 0));
    // The denial is judged against the view. As the wanted channel is there by now, it is a lost
    // race and the next step joins it, where the same denial without such a channel counts toward
    // a refusal.
    mover.on_denied(denied(Denied::ChannelName), view);
    move = mover.step(view, riverwood, now + 1s, budget);
    ASSERT_TRUE(move);
    EXPECT_EQ(std::get<mumble_proto::UserState>(*move).channel_id(), 5u);
    view.note(user(7, 5));
    EXPECT_FALSE(mover.step(view, riverwood, now + 5s, budget));
    EXPECT_FALSE(mover.refusal());

    // Without a square any more: back to the parent.
    move = mover.step(view, std::nullopt, now + 6s, budget);
    ASSERT_TRUE(move);
    EXPECT_EQ(std::get<mumble_proto::UserState>(*move).channel_id(), 0u);
}

// Two players crossing into new squares together: the one who made the channel they are in lets
// the other make the next and joins it; alone, or after a moment, it makes the channel itself.
TEST_F(MoverCase, TakesTurnsMakingTheSquaresThatVanishBehindPlayersMovingTogether) {
    ChannelMover mover("");
    ASSERT_TRUE(std::holds_alternative<mumble_proto::ChannelState>(*mover.step(view, riverwood, now, budget)));
    view.note(channel(5, "Riverwood#0|0", 0));
    view.note(user(7, 5));
    view.note(user(8, 5));  // a companion joins
    ASSERT_FALSE(mover.step(view, riverwood, now, budget));

    const std::optional<std::string> whiterun = std::string("Whiterun#0|0");
    // Yielding needs both conditions: we made the channel we are in, and somebody else is in it
    // with us.
    EXPECT_FALSE(mover.step(view, whiterun, now + 1s, budget)) << "the companion's turn";
    view.note(channel(6, "Whiterun#0|0", 0));
    view.note(user(8, 6));
    // The turn ends as soon as the channel appears, here after 10 ms, without waiting for
    // making_turn to run out.
    auto move = mover.step(view, whiterun, now + 1s + 10ms, budget);
    ASSERT_TRUE(move);
    EXPECT_EQ(std::get<mumble_proto::UserState>(*move).channel_id(), 6u);
    view.note(user(7, 6));

    // Having joined, it makes the next one at once; then, having made it, waits a turn again,
    // and makes the next itself when nobody else has.
    view.note(removal(5));
    // User 8 is still beside us, but we joined channel 6 instead of making it, so there is no turn
    // to give away.
    ASSERT_TRUE(std::holds_alternative<mumble_proto::ChannelState>(*mover.step(view, riverwood, now + 3s, budget)));
    view.note(channel(9, "Riverwood#0|0", 0));
    view.note(user(7, 9));
    view.note(user(8, 9));
    view.note(removal(6));
    // The turn is counted from this step, the first that wants the new square, not from when the
    // old channel was made. One millisecond short of making_turn still waits; exactly making_turn
    // makes the channel.
    EXPECT_FALSE(mover.step(view, whiterun, now + 5s, budget));
    EXPECT_FALSE(mover.step(view, whiterun, now + 5s + making_turn - 1ms, budget));
    EXPECT_TRUE(std::holds_alternative<mumble_proto::ChannelState>(*mover.step(view, whiterun, now + 5s + making_turn, budget)));

    // A talker takes no turn: a companion making the square would miss its voice until its
    // target learns of that square.
    view.note(user(7, 10));
    view.note(channel(10, "Whiterun#0|0", 0));
    view.note(user(8, 10));
    view.note(removal(9));
    // We made channel 10 and have company in it, the same state that made the mover wait above;
    // talking is what lets it go ahead at once.
    mover.note_talking(true);
    EXPECT_TRUE(std::holds_alternative<mumble_proto::ChannelState>(*mover.step(view, riverwood, now + 8s + 500ms, budget)));
}

TEST_F(MoverCase, AnUnansweredMoveIsAskedAgainAndTheBudgetIsKept) {
    ChannelMover mover("");
    // The second argument is what has been spent already, so a whole burst leaves nothing to send
    // with.
    MessageBudget empty{now, budget_burst};
    EXPECT_FALSE(mover.step(view, riverwood, now, empty)) << "no budget left";
    const auto asked = now + 2500ms;  // one message's worth later
    // The step held back for lack of budget must not count as asked, or the mover would now be
    // waiting for an answer to a message that never went out.
    ASSERT_TRUE(mover.step(view, riverwood, asked, empty));
    EXPECT_FALSE(mover.step(view, riverwood, asked + move_answer_limit - 1ms, empty));
    EXPECT_TRUE(mover.step(view, riverwood, asked + move_answer_limit, empty));
}

TEST_F(MoverCase, RefusalsTurnSpatialChannelsOffOnce) {
    struct Refusal {
        Denied denial;
        const char* says;
    };
    const Refusal refusals[] = {
        {denied(Denied::Permission, 0x400), "allow Make temporary channel"},
        {denied(Denied::MissingCertificate), "no client certificate"},
        {denied(Denied::ChannelCountLimit), "channelcountlimit"},
        {denied(Denied::TemporaryChannel), "permanent one"},
    };
    // Each round takes a new mover because a refusal lasts. The budget is shared and the time
    // stands still, so the burst has to cover all four moves.
    for (const Refusal& refusal : refusals) {
        ChannelMover mover("");
        ASSERT_TRUE(mover.step(view, riverwood, now, budget));
        // Both denials have the type Permission, so the permission number has to tell them apart
        // while a move is pending.
        mover.on_denied(denied(Denied::Permission, 0x200), view);  // a text message of ours, not the move
        EXPECT_FALSE(mover.refusal());
        mover.on_denied(refusal.denial, view);
        ASSERT_TRUE(mover.refusal());
        EXPECT_NE(mover.refusal()->find(refusal.says), std::string::npos) << *mover.refusal();
        EXPECT_FALSE(mover.step(view, riverwood, now + 10s, budget)) << "stays in the root, the parent";
    }
}

// Refusals are counted by name: one for the east square and one for Riverwood#0|0 do not add up,
// and only the second for the same name is final. The view never shows the channel, so none of
// them can be explained by a join. Each denial also ends the wait, which lets the next step ask
// again at the same instant.
TEST_F(MoverCase, ANameRefusedTwiceRunningIsTheServersRule) {
    ChannelMover mover("");
    // Races lost for two squares in a row, without arriving in between, are two races.
    const std::optional<std::string> east = std::string("Riverwood#1|0");
    ASSERT_TRUE(mover.step(view, east, now, budget));
    mover.on_denied(denied(Denied::ChannelName), view);
    ASSERT_TRUE(mover.step(view, riverwood, now, budget));
    mover.on_denied(denied(Denied::ChannelName), view);
    EXPECT_FALSE(mover.refusal()) << "the first may be a channel that went again";
    ASSERT_TRUE(mover.step(view, riverwood, now, budget));
    mover.on_denied(denied(Denied::ChannelName), view);
    ASSERT_TRUE(mover.refusal());
    EXPECT_NE(mover.refusal()->find("channel name rule"), std::string::npos);
}

TEST_F(MoverCase, TheParentChannelHoldsTheSquaresAndEveryoneWhenTheyAreOff) {
    ChannelMover mover("Tessaland/Voice");
    auto move = mover.step(view, std::nullopt, now, budget);
    ASSERT_TRUE(move);
    EXPECT_EQ(std::get<mumble_proto::UserState>(*move).channel_id(), 2u);
    view.note(user(7, 2));
    move = mover.step(view, riverwood, now, budget);
    ASSERT_TRUE(move);
    EXPECT_EQ(std::get<mumble_proto::ChannelState>(*move).parent(), 2u);
    mover.on_denied(denied(Denied::Permission, 0x400), view);
    EXPECT_NE(mover.refusal()->find("\"Tessaland/Voice\""), std::string::npos) << *mover.refusal();
    // We are in the parent already, so switching the squares off needs no further move.
    EXPECT_FALSE(mover.step(view, riverwood, now + 10s, budget));

    ChannelMover lost("Nowhere");
    // A parent path missing from the view is refused by step itself, without asking the server or
    // waiting for a denial.
    EXPECT_FALSE(lost.step(view, riverwood, now, budget));
    ASSERT_TRUE(lost.refusal());
    EXPECT_NE(lost.refusal()->find("no channel \"Nowhere\""), std::string::npos);
}

// The registry remembers what was last registered under each id and returns a message only for a
// difference, so update can be called freely without spending messages.
TEST(VoiceTargets, ARegistrationGoesOutOnlyWhenItChanges) {
    VoiceTargetRegistry registry;
    const VoiceTarget squares{positional_target, {3, 4}, {}};
    const auto first = registry.update(squares);
    ASSERT_TRUE(first);
    const auto& message = std::get<mumble_proto::VoiceTarget>(*first);
    EXPECT_EQ(message.id(), positional_target);
    ASSERT_EQ(message.targets_size(), 2);
    EXPECT_EQ(message.targets(1).channel_id(), 4u);
    EXPECT_FALSE(registry.update(squares));
    EXPECT_TRUE(registry.update({positional_target, {3, 4, 9}, {}}));
    EXPECT_TRUE(registry.update({2, {}, {17, 18}})) << "another target beside it";
    // By returning a message, update has already recorded it as registered. A caller that could
    // not send it must forget the id, or the same target would be held back as unchanged and the
    // server would keep the old one.
    registry.forget(positional_target);
    EXPECT_TRUE(registry.update({positional_target, {3, 4, 9}, {}})) << "a registration that did not go out";
}

// The mark on received voice is set by the server and is not the id the speaker registered:
// murmurd uses 0 for normal talking, 1 for voice aimed at a channel, 2 for a whisper to a user and
// 31 for our own voice sent back. Hence 0 and 1 are both positional, with and without squares.
TEST(VoiceTargets, ReceivedVoiceByTheServersMark) {
    EXPECT_EQ(received_voice_kind(0), ReceivedVoice::positional);
    EXPECT_EQ(received_voice_kind(1), ReceivedVoice::positional);
    EXPECT_EQ(received_voice_kind(2), ReceivedVoice::whisper);
    EXPECT_EQ(received_voice_kind(31), ReceivedVoice::echo);
}

}  // namespace
}  // namespace orvin::mumble_client
