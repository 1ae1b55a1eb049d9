#pragma once
// Moves the bridge into the channel where its player is: the temporary channel of the player's
// grid square under the parent channel, made by the first bridge that needs it and joined by the
// others (murmurd refuses a second channel of the same name, and the bridge then joins that one),
// or the parent itself while the player has no square. murmurd deletes a temporary channel once
// its last user has left. When the server refuses a channel (no permission, murmurd's default; a
// missing certificate; a limit) spatial channels are off for the connection and the bridge stays
// in the parent channel, where everyone hears everyone as before.
#include "common/clock.hpp"
#include "mumble_client/message_budget.hpp"
#include "mumble_client/server_view.hpp"
#include "transport/control_frame.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvin::mumble_client {

// An unanswered move is asked again after this long: murmurd may have dropped it, or the channel
// we joined was deleted on the way.
inline constexpr std::chrono::seconds move_answer_limit{3};
// Players who cross into a new square together race to make its channel, and the loser's
// ChannelState is spent for nothing. The one who made the channel they are in lets the others
// make the next for this long (two presence ticks, for a companion whose budget holds it back a
// tick) and joins theirs: they take turns making the squares that vanish behind them. A talker
// takes no turn: its voice target cannot reach a square the others made until it learns of it,
// so a companion in that square would miss what it says meanwhile.
inline constexpr std::chrono::milliseconds making_turn{500};

class ChannelMover {
public:
    // `parent_path` as --mumble-channel gives it: channel names below the root, '/' between them.
    explicit ChannelMover(std::string parent_path) : parent_path_(std::move(parent_path)) {}

    // The message that moves us on towards the channel of `square` (a square channel's name; none
    // for the parent), when one is due and the budget has room for it.
    std::optional<transport::ControlMessage> step(const ServerView& view, const std::optional<std::string>& square,
                                                  clock::Monotonic::time_point now, MessageBudget& budget);
    // Whether our voice went out since the last step: a talker makes its squares at once.
    void note_talking(bool talking) { talking_ = talking; }
    // A refusal from the server: if it answers the move we asked for, it decides what comes next.
    void on_denied(const mumble_proto::PermissionDenied& denied, const ServerView& view);

    std::optional<std::uint32_t> parent(const ServerView& view) const { return view.channel_at_path(parent_path_); }
    // Why spatial channels are off, with what the server's operator can do about it; none while
    // the server has refused nothing.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    struct Pending {
        std::string wanted;  // the name of the channel we asked to be in
        clock::Monotonic::time_point asked_at;
    };

    std::optional<std::string> refusal_text(const mumble_proto::PermissionDenied& denied, const ServerView& view) const;
    // Whether we leave the making of the channel `wanted` to the others in our channel a moment.
    bool leaves_making_to_others(const ServerView& view, const std::string& wanted, clock::Monotonic::time_point now);

    std::string parent_path_;
    std::optional<Pending> pending_;
    std::optional<std::string> refusal_;
    bool parent_refused_ = false;  // the parent itself cannot be entered: we stay where we are
    std::optional<std::string> refused_name_;  // once, since we last arrived where we wanted
    bool made_last_ = false;                   // our last move made the channel it asked for
    bool talking_ = false;
    std::optional<Pending> missing_;           // the channel we want that nobody has made, since when
};

}  // namespace orvin::mumble_client
