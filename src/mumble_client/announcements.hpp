#pragma once
// What the bridge tells the players who hear it: its voice range ("SDR:") in text messages, which
// the other bridges read, its cell, and the plugin context of its cell in its own UserState, so
// that murmurd forwards positions between players of one cell. In its square's channel the
// channel's name tells the cell; elsewhere (without a square, or with spatial channels off) a
// "CELL:" text message does. They go to the audience only (the players in the squares within our
// range, or everyone in our channel's tree without spatial channels), on a change, to every player
// who newly joins the audience (who then learns them within a moment), and once more every 10 s.
// Every message takes one from the message budget, so murmurd's rate limit never drops one; what
// finds the budget empty waits, and a change goes before what only repeats.
#include "state/bridge_state.hpp"
#include "common/clock.hpp"
#include "mumble_client/message_budget.hpp"
#include "transport/control_frame.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvin::mumble_client {

inline constexpr std::chrono::seconds announce_repeat{10};

// "SDR:" and the range as an unsigned 32-bit integer: truncated, negatives and NaN as 0, too
// large as 4294967295.
std::string range_announcement(float range);
std::string cell_announcement(const std::string& cell);

// Who hears us: users by session, and the channel tree that holds just them when there is one
// (a message to the tree reaches them all, whoever has come meanwhile).
struct Audience {
    std::set<std::uint32_t> sessions;
    std::optional<std::uint32_t> tree;
};

// What we have to tell.
struct OwnAnnouncement {
    float range = state::default_voice_range;
    std::string cell = state::unknown_cell;
    bool position_known = false;  // the plugin context waits for the game's first report
    bool cell_in_channel = false;  // we are in (or on the way to) our square's channel, whose name tells it
    bool moving = false;           // on the way: the move into an existing channel will carry the context
};

class AnnouncementPlan {
public:
    explicit AnnouncementPlan(clock::Monotonic::time_point now)
        : cell_repeat_{now + announce_repeat}, range_repeat_{now + announce_repeat} {}

    // The plugin context of our cell, when the server has another one; `context_sent` notes that
    // it went (in a move of ours, or alone).
    std::optional<std::string> context_due(const OwnAnnouncement& own) const;
    void context_sent(const OwnAnnouncement& own) { context_cell_ = own.cell; }
    // The messages due now, in order, each with its share of the budget taken.
    std::vector<transport::ControlMessage> due(const Audience& audience, const OwnAnnouncement& own,
                                               clock::Monotonic::time_point now, MessageBudget& budget);
    // The user left the server; one who comes back is a newcomer.
    void forget(std::uint32_t session) { told_.erase(session); }

    // What a user was told of us; a user told nothing has the values a bridge assumes.
    struct Told {
        float range = state::default_voice_range;
        std::string cell = state::unknown_cell;
    };

private:
    std::map<std::uint32_t, Told> told_;
    Told announced_;  // what we last told anyone: a value that differs is a change, not a repeat
    // When each value is next told to everyone again.
    struct Repeat {
        clock::Monotonic::time_point next;
    };

    std::optional<std::string> context_cell_;  // the cell of the plugin context the server has
    Repeat cell_repeat_;
    Repeat range_repeat_;
};

}  // namespace orvin::mumble_client
