#pragma once
// Where the bridge is on the server, kept in step with where its player is in the game, on one
// connection: the channel of the player's grid square (or the parent channel), the voice target
// of the squares within its range, the voice target of its party, and what it announces to the
// players there. It runs on the
// connection's strand: the receive loop hands it the server's messages, and a task of its own
// looks at the player's position four times a second. Moves go before announcements in the
// message budget they share, and a move to a channel carries the plugin context of the new cell
// in the same UserState. It also reads the cells of the other players from the square channels
// they are in.
#include "state/bridge_state.hpp"
#include "common/clock.hpp"
#include "mumble_client/announcements.hpp"
#include "mumble_client/channel_mover.hpp"
#include "mumble_client/message_budget.hpp"
#include "mumble_client/server_view.hpp"
#include "mumble_client/session_types.hpp"
#include "mumble_client/spatial_grid.hpp"
#include "mumble_client/voice_targets.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvin::mumble_client {

inline constexpr std::chrono::milliseconds presence_tick{250};

struct PresenceCells {
    std::shared_ptr<Guarded<state::ListenerPosition>> listener_position;
    std::shared_ptr<Guarded<std::string>> own_cell;
    std::shared_ptr<Guarded<float>> voice_range;
    std::shared_ptr<Guarded<state::VoiceChannelStatus>> voice_channel;
    std::shared_ptr<Guarded<std::map<std::uint32_t, std::string>>> roster;
    std::shared_ptr<Guarded<state::ListenerChoices>> listener_choices;
    // The cells of other players in square channels, read from the channels' names.
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> cell_table;
    std::shared_ptr<state::BridgeStats> stats;
};

class SpatialPresence {
public:
    // `outgoing` is the voice sender's: positional voice goes to the squares within our range
    // while we have a square, to our own channel otherwise.
    SpatialPresence(std::string parent_path, PresenceCells cells, std::shared_ptr<ControlQueue> queue,
                    std::shared_ptr<OutgoingVoiceTarget> outgoing, clock::Monotonic::time_point now);

    // Every control message of the server, in order; those about channels, users and refusals
    // count, and the presence answers them at once.
    void on_message(const transport::ControlMessage& message, clock::Monotonic::time_point now);
    // Looks at the player's position and cell, and sends what has become due.
    void update(clock::Monotonic::time_point now);

    const ServerView& view() const { return view_; }

private:
    // The name of the channel of the player's square; none without a cell and a position.
    std::optional<std::string> square_channel();
    // The existing channels of the squares within our voice range (and the hysteresis that
    // listeners have past their squares' edges) in our cell.
    std::vector<std::uint32_t> channels_in_reach() const;
    void aim_positional_voice(std::vector<std::uint32_t> reach);
    // The party's target follows its members' sessions as they come, go and come back.
    void aim_party_voice();
    // The players in the squares in reach while we have a square; without one, or with spatial
    // channels off, everyone in our channel's tree.
    Audience audience(const std::vector<std::uint32_t>& reach) const;
    OwnAnnouncement own_announcement() const;
    bool in_square_channel() const;
    // A move that joins a channel also sets the plugin context, when one is due.
    void add_context(transport::ControlMessage& move);
    void note_cell(const mumble_proto::UserState& user);
    void publish_waits();
    bool send(transport::ControlMessage message);
    void publish_status();

    ServerView view_;
    ChannelMover mover_;
    MessageBudget budget_;
    PresenceCells cells_;
    std::shared_ptr<ControlQueue> queue_;
    std::shared_ptr<OutgoingVoiceTarget> outgoing_;
    VoiceTargetRegistry targets_;
    AnnouncementPlan announcements_;
    std::optional<GridSquare> square_;
    std::string square_cell_;
    std::uint64_t waits_before_;  // counted by the connections before this one
    std::uint64_t voice_sent_seen_ = 0;
};

// Looks at the player every presence tick until the control queue closes or it is aborted.
boost::asio::awaitable<void> run_spatial_presence(std::shared_ptr<SpatialPresence> presence,
                                                  std::shared_ptr<ControlQueue> queue);

}  // namespace orvin::mumble_client
