#pragma once
// murmurd limits how many of some messages each user sends: text messages, changes to the user's
// own state (moving to a channel, the plugin context) and new channels, in a burst of 5 and then
// 1 a second; what goes beyond is dropped without a word. Its count forgets the fraction of a
// second left over whenever it lets tokens leak, so at worst it frees one every 2 s. The bridge
// holds itself to less, a burst of 4 and one message every 2.5 s, so murmurd never drops one.
#include "common/clock.hpp"
#include "transport/control_frame.hpp"

#include <algorithm>
#include <chrono>

namespace orvin::mumble_client {

inline constexpr double budget_burst = 4.0;
inline constexpr double budget_per_second = 0.4;
// The Version message of the login already counted one at murmurd.
inline constexpr double budget_at_login = 3.0;

class MessageBudget {
public:
    explicit MessageBudget(clock::Monotonic::time_point now, double available = budget_at_login)
        : available_(available), at_(now) {}

    // Takes one message's worth when there is one.
    bool try_take(clock::Monotonic::time_point now) {
        refill(now);
        if (available_ < 1.0) return false;
        available_ -= 1.0;
        return true;
    }
    double available(clock::Monotonic::time_point now) {
        refill(now);
        return available_;
    }

private:
    void refill(clock::Monotonic::time_point now) {
        if (now <= at_) return;
        const double seconds = std::chrono::duration<double>(now - at_).count();
        available_ = std::min(budget_burst, available_ + seconds * budget_per_second);
        at_ = now;
    }

    double available_;
    clock::Monotonic::time_point at_;
};

// Whether murmurd counts this message against the sender's limit.
bool limited_by_server(const transport::ControlMessage& message);

}  // namespace orvin::mumble_client
