#pragma once
// What the receive loop does with the server's messages: the roster of users, the voice
// ranges and cells other bridges announce, and the log lines of the session.
#include "common/peer_lines.hpp"
#include "state/bridge_state.hpp"
#include "transport/control_frame.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvin::mumble_client {

// The process-wide tables the session keeps; they survive reconnects.
struct SessionTables {
    std::shared_ptr<Guarded<std::map<std::uint32_t, std::string>>> roster;
    std::shared_ptr<Guarded<std::map<std::string, float>>> source_ranges;
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> cell_table;
    // The listener's party among them: the players whose whispers are heard, and whom ours reach.
    std::shared_ptr<Guarded<state::ListenerChoices>> listener_choices = std::make_shared<Guarded<state::ListenerChoices>>();
    // The lines each sender's texts and refused announcements may cost the log, by session.
    std::shared_ptr<Guarded<std::map<std::uint32_t, PeerLines>>> text_lines =
        std::make_shared<Guarded<std::map<std::uint32_t, PeerLines>>>();
    // Each sender's refused announcements, counted as its client's faults.
    std::shared_ptr<Guarded<state::RefusedAnnouncements>> refused_announcements =
        std::make_shared<Guarded<state::RefusedAnnouncements>>();
};

SessionTables session_tables(const state::BridgeState& state);

// Without leading and trailing whitespace, as announced cells are kept.
std::string_view trim(std::string_view s);

// "SDR:<range>": the range when it parses as a finite float above zero, limited to 10000.
std::optional<float> parse_range_announcement(std::string_view text);
// "CELL:<cell>": the cell with surrounding whitespace removed, when anything is left.
std::optional<std::string> parse_cell_announcement(std::string_view text);
bool is_range_announcement(std::string_view text);
bool is_cell_announcement(std::string_view text);

void handle_user_state(const mumble_proto::UserState& state, const SessionTables& tables);
void handle_user_remove(const mumble_proto::UserRemove& remove, const SessionTables& tables);
void handle_text_message(const mumble_proto::TextMessage& message, const SessionTables& tables);

// The Info lines of ServerSync, ChannelState and CodecVersion, and the Debug line of the
// types the bridge does not act on.
void log_server_message(const transport::ControlMessage& message);

}  // namespace orvin::mumble_client
