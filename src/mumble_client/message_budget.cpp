#include "mumble_client/message_budget.hpp"

#include <algorithm>

namespace orvin::mumble_client {
namespace {

int whole_seconds(clock::Monotonic::duration span) {
    if (span <= clock::Monotonic::duration::zero()) return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(span).count() * budget_per_second);
}

}  // namespace

MessageBudget::Leak MessageBudget::leak_at(clock::Monotonic::time_point now) const {
    // murmurd sees the span between two messages up to a margin longer or shorter than we do: it
    // leaks at least what the shorter span gives, and may count the seconds from this message on.
    const auto span = now - leaked_at_;
    const int fewest = whole_seconds(span - budget_margin);
    const int most = whole_seconds(span + budget_margin);
    return {std::max(0, counted_ - fewest), most > 0, fewest != most};
}

bool MessageBudget::try_take(clock::Monotonic::time_point now, Urgency urgency) {
    const Leak leak = leak_at(now);
    // Near a whole second a message would make murmurd forget most of a second, or leave us a
    // token short of its count: with little room left it waits out that moment (a presence tick).
    const int limit = budget_burst - (urgency == Urgency::repeat ? repeat_reserve : 0) -
                      (leak.uncertain ? uncertain_reserve : 0);
    const bool taken = leak.counted + 1 <= limit;
    if (taken) {
        counted_ = leak.counted + 1;
        if (leak.restarts) leaked_at_ = now;
    }
    note_wait(urgency, now, taken);
    return taken;
}

void MessageBudget::note_wait(Urgency urgency, clock::Monotonic::time_point now, bool taken) {
    auto& since = short_since_[urgency == Urgency::change ? 0 : 1];
    if (!taken) {
        if (!since) since = now;
        return;
    }
    if (!since) return;
    ++waited_;
    longest_wait_ = std::max(longest_wait_, std::chrono::duration_cast<std::chrono::milliseconds>(now - *since));
    since.reset();
}

bool limited_by_server(const transport::ControlMessage& message) {
    if (const auto* channel = std::get_if<mumble_proto::ChannelState>(&message)) return !channel->has_channel_id();
    return std::holds_alternative<mumble_proto::TextMessage>(message) ||
           std::holds_alternative<mumble_proto::UserState>(message) ||
           std::holds_alternative<mumble_proto::ACL>(message) || std::holds_alternative<mumble_proto::Version>(message);
}

}  // namespace orvin::mumble_client
