#pragma once
// murmurd limits how many of some messages each user sends: text messages, changes to the user's
// own state (moving to a channel, the plugin context) and new channels, in a burst of 5
// (messageburst) and then 1 a second (messagelimit); what goes beyond is dropped without a word.
// Its count leaks only when a counted message arrives, by the whole seconds since the last leak,
// and forgets the fraction left over: a message each 0.99 s frees one only every 1.98 s, a
// message each 1.0 s keeps pace. The bridge counts as murmurd does, at the moments it sends; it
// allows for a message reaching murmurd up to `budget_margin` sooner or later than it left, and
// with little room left sends nothing that close to a whole second since the last leak. So it
// sends about as much as murmurd takes and never one that murmurd drops.
#include "common/clock.hpp"
#include "transport/control_frame.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace orvin::mumble_client {

inline constexpr int budget_burst = 5;
inline constexpr int budget_per_second = 1;
inline constexpr std::chrono::milliseconds budget_margin{100};
// The Version message of the login already counted one at murmurd.
inline constexpr int budget_at_login = 1;

// What a message does for the listeners. A change (a move into a square, a new cell, a new range)
// changes what they hear and goes first; a repeat (the 10 s repeats, what a newcomer is told)
// only tells what they know, and leaves the last `repeat_reserve` messages of the budget to
// changes.
enum class Urgency { change, repeat };
inline constexpr int repeat_reserve = 2;
// What a message sent near a whole second leaves free at the least.
inline constexpr int uncertain_reserve = 2;

class MessageBudget {
public:
    explicit MessageBudget(clock::Monotonic::time_point now, int counted = budget_at_login)
        : counted_(counted), leaked_at_(now) {}

    // Takes one message's worth when murmurd would take the message now.
    bool try_take(clock::Monotonic::time_point now, Urgency urgency = Urgency::change);

    // Messages that found the budget short and went later, and the longest any of them waited.
    std::uint64_t waited() const { return waited_; }
    std::chrono::milliseconds longest_wait() const { return longest_wait_; }

private:
    struct Leak {
        int counted;     // at most what murmurd counts when a message reaches it now
        bool restarts;   // murmurd may count the seconds from this message on
        bool uncertain;  // it may leak one more than `counted` allows for
    };
    Leak leak_at(clock::Monotonic::time_point now) const;
    void note_wait(Urgency urgency, clock::Monotonic::time_point now, bool taken);

    int counted_;
    clock::Monotonic::time_point leaked_at_;
    // Since when a message of each urgency has found the budget short.
    std::array<std::optional<clock::Monotonic::time_point>, 2> short_since_{};
    std::uint64_t waited_ = 0;
    std::chrono::milliseconds longest_wait_{0};
};

// Whether murmurd counts this message against the sender's limit.
bool limited_by_server(const transport::ControlMessage& message);

}  // namespace orvin::mumble_client
