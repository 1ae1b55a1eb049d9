/*
 * Works out, call by call, the one message that brings the bridge closer to the channel it should
 * be in. step compares the channel we are in with the one we want and records each request in
 * pending_, and on_denied settles that request when the server refuses it. A refusal it can
 * explain lands in refusal_, which from then on makes step head for the parent whatever the
 * square; if the parent itself was refused, step sends nothing more.
 */
#include "mumble_client/channel_mover.hpp"

#include "transport/control_messages.hpp"

#include <fmt/format.h>

namespace orvin::mumble_client {
namespace {

// murmurd's ChanACL permission bits that a move needs.
constexpr std::uint32_t permission_enter = 0x4;
constexpr std::uint32_t permission_make_channel = 0x40;
constexpr std::uint32_t permission_make_temporary_channel = 0x400;

using Denied = mumble_proto::PermissionDenied;

}  // namespace

std::optional<transport::ControlMessage> ChannelMover::step(const ServerView& view, const std::optional<std::string>& square,
                                                            clock::Monotonic::time_point now, MessageBudget& budget) {
    if (!view.synced()) return std::nullopt;
    const auto parent_id = parent(view);
    if (!parent_id) {
        // The first reason is kept. It also outlives the lack of the channel: should the parent
        // turn up later, to_parent holds and the bridge goes there, not to a square.
        if (!refusal_) {
            refusal_ = fmt::format("the server has no channel \"{}\" (--mumble-channel) to hold them", parent_path_);
        }
        return std::nullopt;
    }
    const bool to_parent = refusal_ || !square;
    if (to_parent && parent_refused_) return std::nullopt;
    // The parent goes by its full path and a square by its bare name; on_denied compares against
    // the same path to tell which was refused.
    const std::string wanted = to_parent ? view.path_of(*parent_id) : *square;
    const auto wanted_id = to_parent ? parent_id : view.child_named(*parent_id, *square);
    // Without the test of wanted_id, an unknown own channel and a channel nobody has made would
    // compare equal, as two empty optionals do, and pass for an arrival.
    if (wanted_id && view.own_channel() == wanted_id) {
        pending_.reset();
        refused_name_.reset();
        return std::nullopt;
    }
    // Asked at 0 s, the same channel is not asked for at 2.9 s but may be at 3 s; another channel
    // need not wait.
    if (pending_ && pending_->wanted == wanted && now - pending_->asked_at < move_answer_limit) return std::nullopt;
    if (!wanted_id && !talking_ && leaves_making_to_others(view, wanted, now)) return std::nullopt;
    // Asked last, since a granted token is spent: the returns above cost nothing, and on a short
    // budget pending_ and made_last_ stay as they were.
    if (!budget.try_take(now)) return std::nullopt;
    pending_ = Pending{wanted, now};
    // Set on asking, not on success. A bridge that loses the race has true here until its next
    // step joins the winner's channel and sets it to false.
    made_last_ = !wanted_id;
    if (wanted_id) return transport::make_join_channel_message(*wanted_id);
    return transport::make_temporary_channel_message(*parent_id, wanted);
}

bool ChannelMover::leaves_making_to_others(const ServerView& view, const std::string& wanted,
                                           clock::Monotonic::time_point now) {
    // Later steps for the same name keep the first time, so the wait does not stretch: missing
    // since 0 ms, a step at 250 ms still waits and one at 500 ms does not.
    if (!missing_ || missing_->wanted != wanted) missing_ = Pending{wanted, now};
    const auto own = view.own_channel();
    return made_last_ && own && !view.users_in({*own}).empty() && now - missing_->asked_at < making_turn;
}

void ChannelMover::on_denied(const Denied& denied, const ServerView& view) {
    if (!pending_) return;  // not an answer to a move of ours
    const auto parent_id = parent(view);
    // A channel of that name came first, made by another bridge: the next step joins it. When it
    // has gone again meanwhile the next step makes it; only a name refused twice running is the
    // server's rule at work.
    if (denied.type() == Denied::ChannelName && refused_name_ != pending_->wanted) {
        refused_name_ = pending_->wanted;
        pending_.reset();
        return;
    }
    // Needs pending_ still set, as the text may name the wanted channel. Without a text the denial
    // is taken as no answer to our move, and pending_ stays until it is answered or times out.
    auto text = refusal_text(denied, view);
    if (!text) return;
    if (parent_id && pending_->wanted == view.path_of(*parent_id)) parent_refused_ = true;
    if (!refusal_) refusal_ = std::move(*text);
    pending_.reset();
}

std::optional<std::string> ChannelMover::refusal_text(const Denied& denied, const ServerView& view) const {
    const auto parent_id = parent(view);
    const std::string parent_name = parent_id ? view.path_of(*parent_id) : parent_path_;
    const std::string& wanted = pending_->wanted;
    switch (denied.type()) {
        case Denied::Permission:
            // Compared as whole values, not as bit masks: a denial naming several permissions at
            // once matches neither test and yields no text.
            if (denied.permission() == permission_make_temporary_channel) {
                return fmt::format("the server does not let us make temporary channels in \"{}\" (murmurd's default); "
                                   "its operator can allow it with one ACL entry on that channel: group all (or the "
                                   "bridges' group), allow Make temporary channel",
                                   parent_name);
            }
            if (denied.permission() == permission_enter || denied.permission() == permission_make_channel) {
                return fmt::format("the server does not let us into \"{}\"; its operator can allow Enter there for "
                                   "group all",
                                   wanted);
            }
            return std::nullopt;
        case Denied::MissingCertificate:
            return std::string("the server saw no client certificate, which temporary channels need");
        case Denied::ChannelName:
            // fmt prints each doubled brace as a single one.
            return fmt::format("the server's channel name rule refuses \"{}\"; its operator can allow letters, "
                               "digits, spaces and -=#[]{{}}()@| (murmurd's default channelname)",
                               wanted);
        case Denied::TemporaryChannel:
            return fmt::format("\"{}\" is a temporary channel, which holds no others; --mumble-channel must name a "
                               "permanent one",
                               parent_name);
        case Denied::NestingLimit:
            return fmt::format("the server's channel nesting limit is reached below \"{}\" (channelnestinglimit)",
                               parent_name);
        case Denied::ChannelCountLimit:
            return std::string("the server's channel count limit is reached (channelcountlimit)");
        case Denied::ChannelFull:
            return fmt::format("the channel \"{}\" is full", wanted);
        default:
            return std::nullopt;
    }
}

}  // namespace orvin::mumble_client
