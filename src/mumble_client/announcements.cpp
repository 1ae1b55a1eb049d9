#include "mumble_client/announcements.hpp"

#include "local/link_context.hpp"
#include "transport/control_messages.hpp"

#include <cmath>
#include <limits>

namespace orvin::mumble_client {
namespace {

using Told = AnnouncementPlan::Told;

bool range_differs(float told, float range) { return std::fabs(told - range) >= 0.5f; }

// The users of the audience who are owed a value: those told another one, or all of them.
template <class Differs>
std::set<std::uint32_t> owed(const Audience& audience, const std::map<std::uint32_t, Told>& told, Differs differs,
                             bool everyone) {
    std::set<std::uint32_t> users;
    for (const std::uint32_t session : audience.sessions) {
        const auto it = told.find(session);
        if (everyone || differs(it != told.end() ? it->second : Told{})) users.insert(session);
    }
    return users;
}

// The whole audience through its tree where it has one, else user by user.
transport::TextAudience address(const Audience& audience, const std::set<std::uint32_t>& users) {
    if (audience.tree && users == audience.sessions) return {.trees = {*audience.tree}};
    return {.sessions = {users.begin(), users.end()}};
}

}  // namespace

std::string range_announcement(float range) {
    std::uint32_t units = 0;
    if (range >= 4294967296.0f) {
        units = std::numeric_limits<std::uint32_t>::max();
    } else if (range > 0.0f) {
        units = static_cast<std::uint32_t>(range);
    }
    return "SDR:" + std::to_string(units);
}

std::string cell_announcement(const std::string& cell) { return "CELL:" + cell; }

std::vector<transport::ControlMessage> AnnouncementPlan::due(const Audience& audience, const OwnAnnouncement& own,
                                                             clock::Monotonic::time_point now, MessageBudget& budget) {
    std::vector<transport::ControlMessage> messages;
    if (own.position_known && context_cell_ != own.cell && budget.try_take(now)) {
        messages.push_back(transport::make_plugin_context_message(local::plugin_context(own.cell)));
        context_cell_ = own.cell;
    }

    // A repeat tells everyone again what a bridge would not assume, when the budget has room.
    const bool cell_to_repeat = own.cell != state::unknown_cell;
    const bool range_to_repeat = range_differs(state::default_voice_range, own.range);
    const double repeat_cost = (cell_to_repeat ? 1.0 : 0.0) + (range_to_repeat ? 1.0 : 0.0);
    const bool repeat = now >= next_repeat_ && budget.available(now) >= repeat_cost + repeat_reserve;
    if (repeat) next_repeat_ = now + announce_repeat;

    const auto cell_owed = owed(audience, told_, [&](const Told& told) { return told.cell != own.cell; },
                                repeat && cell_to_repeat);
    if (!cell_owed.empty() && budget.try_take(now)) {
        messages.push_back(transport::make_text_message(cell_announcement(own.cell), address(audience, cell_owed)));
        for (const std::uint32_t session : cell_owed) told_[session].cell = own.cell;
    }
    const auto range_owed = owed(audience, told_, [&](const Told& told) { return range_differs(told.range, own.range); },
                                 repeat && range_to_repeat);
    if (!range_owed.empty() && budget.try_take(now)) {
        messages.push_back(transport::make_text_message(range_announcement(own.range), address(audience, range_owed)));
        for (const std::uint32_t session : range_owed) told_[session].range = own.range;
    }
    return messages;
}

}  // namespace orvin::mumble_client
