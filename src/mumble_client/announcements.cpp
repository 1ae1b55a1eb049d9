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

std::optional<std::string> AnnouncementPlan::context_due(const OwnAnnouncement& own) const {
    if (!own.position_known || context_cell_ == own.cell) return std::nullopt;
    return local::plugin_context(own.cell);
}

std::vector<transport::ControlMessage> AnnouncementPlan::due(const Audience& audience, const OwnAnnouncement& own,
                                                             clock::Monotonic::time_point now, MessageBudget& budget) {
    std::vector<transport::ControlMessage> messages;
    // In our square's channel the audience reads our cell from the channel's name.
    if (own.cell_in_channel) {
        for (const std::uint32_t session : audience.sessions) told_[session].cell = own.cell;
        announced_.cell = own.cell;
        cell_repeat_.next = now + announce_repeat;
    }

    // A repeat tells everyone again what a bridge would not assume; it waits while the budget is
    // low, and a change goes meanwhile.
    const auto tell = [&](Repeat& repeat, auto differs, bool to_repeat, bool changed, const std::string& text, auto note) {
        const bool repeat_due = to_repeat && now >= repeat.next;
        const auto users = owed(audience, told_, differs, repeat_due);
        if (users.empty()) return;
        if (!budget.try_take(now, changed ? Urgency::change : Urgency::repeat)) return;
        messages.push_back(transport::make_text_message(text, address(audience, users)));
        for (const std::uint32_t session : users) note(told_[session]);
        note(announced_);
        // Everyone told now, a repeat is due only 10 s on.
        if (users == audience.sessions) repeat.next = now + announce_repeat;
    };
    tell(cell_repeat_, [&](const Told& told) { return told.cell != own.cell; },
         own.cell != state::unknown_cell && !own.cell_in_channel,
         announced_.cell != own.cell, cell_announcement(own.cell), [&](Told& told) { told.cell = own.cell; });
    tell(range_repeat_, [&](const Told& told) { return range_differs(told.range, own.range); },
         range_differs(state::default_voice_range, own.range), range_differs(announced_.range, own.range),
         range_announcement(own.range), [&](Told& told) { told.range = own.range; });
    // Last, and leaving the reserve to changes: the cell and range decide whom a listener hears,
    // the context only lets positions through. Alone it goes once we are in the new square's
    // channel; a move into an existing channel carries it.
    if (const auto context = context_due(own); context && !own.moving && budget.try_take(now, Urgency::repeat)) {
        messages.push_back(transport::make_plugin_context_message(*context));
        context_sent(own);
    }
    return messages;
}

}  // namespace orvin::mumble_client
