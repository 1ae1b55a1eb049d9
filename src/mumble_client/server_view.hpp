#pragma once
// The server's channels and where its users are, as one connection has been told: the channel
// tree from ChannelState and ChannelRemove, each user's channel from UserState and UserRemove, and
// our own session from ServerSync.
#include "transport/control_frame.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvin::mumble_client {

inline constexpr std::uint32_t root_channel = 0;

class ServerView {
public:
    // Takes the messages that change the tree or the users; every other message is ignored.
    void note(const transport::ControlMessage& message);

    // ServerSync has come: the tree and the users are all there, and our own session is known.
    bool synced() const { return own_session_.has_value(); }
    std::optional<std::uint32_t> own_session() const { return own_session_; }
    std::optional<std::uint32_t> own_channel() const;
    std::optional<std::uint32_t> channel_of(std::uint32_t session) const;
    bool has_channel(std::uint32_t id) const { return channels_.count(id) != 0; }

    std::optional<std::uint32_t> child_named(std::uint32_t parent, std::string_view name) const;
    // The name of `channel` when it is a child of `parent`.
    std::optional<std::string> child_name(std::uint32_t parent, std::uint32_t channel) const;
    // Channel names below the root separated by '/' ("Tessaland/Voice"); an empty path or "/" is the
    // root itself.
    std::optional<std::uint32_t> channel_at_path(std::string_view path) const;
    // The names from below the root down to `channel`, joined by '/'; the root's own name for it.
    std::string path_of(std::uint32_t channel) const;

    // Other users than us in one of `channels`, or in `channel` and the channels below it.
    std::set<std::uint32_t> users_in(const std::set<std::uint32_t>& channels) const;
    std::set<std::uint32_t> users_below(std::uint32_t channel) const;

private:
    struct Channel {
        std::string name;
        std::uint32_t parent = root_channel;
    };

    bool is_below(std::uint32_t channel, std::uint32_t ancestor) const;
    void place_user(std::uint32_t session, std::optional<std::uint32_t> channel);

    std::optional<std::uint32_t> own_session_;
    std::map<std::uint32_t, Channel> channels_;
    // The same channels by parent and name, and the users by channel: a bridge looks these up for
    // every message about users on a busy server.
    std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> by_name_;
    std::map<std::uint32_t, std::uint32_t> user_channels_;
    std::map<std::uint32_t, std::set<std::uint32_t>> channel_users_;
};

}  // namespace orvin::mumble_client
