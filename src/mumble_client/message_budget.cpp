#include "mumble_client/message_budget.hpp"

namespace orvin::mumble_client {

bool limited_by_server(const transport::ControlMessage& message) {
    if (const auto* channel = std::get_if<mumble_proto::ChannelState>(&message)) return !channel->has_channel_id();
    return std::holds_alternative<mumble_proto::TextMessage>(message) ||
           std::holds_alternative<mumble_proto::UserState>(message) ||
           std::holds_alternative<mumble_proto::ACL>(message) || std::holds_alternative<mumble_proto::Version>(message);
}

}  // namespace orvin::mumble_client
