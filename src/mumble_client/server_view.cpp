/*
 * Builds a picture of the server's channel tree and its users from the control messages handed to
 * `note`, and answers lookups from it. `note` is the one entry that changes anything; the queries
 * read what it has stored so far, so they find nothing for what has not been announced yet.
 * Channels are held by id and again by parent and name, users by session and again by channel, and
 * each pair of maps has to change together. Path and ancestry queries follow parent links, with a
 * bounded number of steps when climbing.
 */
#include "mumble_client/server_view.hpp"

namespace orvin::mumble_client {
namespace {

// Deeper than murmurd nests channels; a tree told wrongly (a loop) ends the walk here.
constexpr int deepest_walk = 64;

}  // namespace

void ServerView::note(const transport::ControlMessage& message) {
    if (const auto* sync = std::get_if<mumble_proto::ServerSync>(&message)) {
        own_session_ = sync->session();
    } else if (const auto* channel = std::get_if<mumble_proto::ChannelState>(&message)) {
        Channel& known = channels_[channel->channel_id()];
        // The index key is made of the old parent and name, so it has to go before either changes;
        // otherwise a renamed or moved channel would still be found at its former place.
        by_name_.erase({known.parent, known.name});
        if (channel->has_name()) known.name = channel->name();
        if (channel->has_parent()) known.parent = channel->parent();
        // The root stays out of the index: its parent defaults to its own id, 0, so it would be
        // listed as its own child.
        if (channel->channel_id() != root_channel) by_name_[{known.parent, known.name}] = channel->channel_id();
    } else if (const auto* removed = std::get_if<mumble_proto::ChannelRemove>(&message)) {
        const auto it = channels_.find(removed->channel_id());
        if (it == channels_.end()) return;
        by_name_.erase({it->second.parent, it->second.name});
        channels_.erase(it);
    } else if (const auto* user = std::get_if<mumble_proto::UserState>(&message)) {
        // A new user's first UserState names its channel; an update without one leaves it.
        if (user->has_channel_id() || user_channels_.count(user->session()) == 0) {
            // For an unknown session without a channel field, `channel_id()` yields the protobuf
            // default 0, which is the root.
            place_user(user->session(), user->channel_id());
        }
    } else if (const auto* left = std::get_if<mumble_proto::UserRemove>(&message)) {
        place_user(left->session(), std::nullopt);
    }
}

// Moves a session in both user maps, or removes it when `channel` is empty. If session 7 goes from
// channel 3 to 5, it leaves the set of 3, that set is dropped if now empty, and 7 is entered under
// 5.
void ServerView::place_user(std::uint32_t session, std::optional<std::uint32_t> channel) {
    if (const auto it = user_channels_.find(session); it != user_channels_.end()) {
        auto& before = channel_users_[it->second];
        before.erase(session);
        if (before.empty()) channel_users_.erase(it->second);
        user_channels_.erase(it);
    }
    if (!channel) return;
    user_channels_[session] = *channel;
    channel_users_[*channel].insert(session);
}

std::optional<std::uint32_t> ServerView::own_channel() const {
    if (!own_session_) return std::nullopt;
    return channel_of(*own_session_);
}

std::optional<std::uint32_t> ServerView::channel_of(std::uint32_t session) const {
    const auto it = user_channels_.find(session);
    if (it == user_channels_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ServerView::child_named(std::uint32_t parent, std::string_view name) const {
    const auto it = by_name_.find({parent, std::string(name)});
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ServerView::child_name(std::uint32_t parent, std::uint32_t channel) const {
    const auto it = channels_.find(channel);
    if (it == channels_.end() || channel == parent || it->second.parent != parent) return std::nullopt;
    return it->second.name;
}

std::optional<std::uint32_t> ServerView::channel_at_path(std::string_view path) const {
    if (!has_channel(root_channel)) return std::nullopt;
    std::uint32_t at = root_channel;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        // Empty segments are skipped, so "/A//B/" leads to the same channel as "A/B".
        if (!name.empty()) {
            const auto child = child_named(at, name);
            if (!child) return std::nullopt;
            at = *child;
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return at;
}

std::string ServerView::path_of(std::uint32_t channel) const {
    std::string path;
    for (int depth = 0; depth < deepest_walk && channel != root_channel; ++depth) {
        const auto it = channels_.find(channel);
        // An unannounced parent ends the climb, leaving the part of the path gathered so far.
        if (it == channels_.end()) break;
        path = path.empty() ? it->second.name : it->second.name + "/" + path;
        channel = it->second.parent;
    }
    if (!path.empty()) return path;
    const auto root = channels_.find(root_channel);
    return root != channels_.end() ? root->second.name : std::string("Root");
}

bool ServerView::is_below(std::uint32_t channel, std::uint32_t ancestor) const {
    for (int depth = 0; depth < deepest_walk; ++depth) {
        // Tested before the lookup, so a channel counts as below itself.
        if (channel == ancestor) return true;
        const auto it = channels_.find(channel);
        if (channel == root_channel || it == channels_.end()) return false;
        channel = it->second.parent;
    }
    return false;
}

std::set<std::uint32_t> ServerView::users_in(const std::set<std::uint32_t>& channels) const {
    std::set<std::uint32_t> users;
    for (const std::uint32_t channel : channels) {
        const auto it = channel_users_.find(channel);
        if (it != channel_users_.end()) users.insert(it->second.begin(), it->second.end());
    }
    if (own_session_) users.erase(*own_session_);
    return users;
}

std::set<std::uint32_t> ServerView::users_below(std::uint32_t channel) const {
    std::set<std::uint32_t> users;
    for (const auto& [session, at] : user_channels_) {
        // Before ServerSync `own_session_` is empty and differs from every session, so nobody is
        // left out.
        if (session != own_session_ && is_below(at, channel)) users.insert(session);
    }
    return users;
}

}  // namespace orvin::mumble_client
