/*
 * Turns a world position into offsets relative to the listener's place and yaw, derives a bearing
 * from them, and tells whether a speaker's cell rules them out.
 */
#include "state/listener_view.hpp"

#include <cmath>
#include <numbers>

namespace orvin::state {

namespace {
constexpr double no_direction_below = 0.0001;
}

ListenerView view_from(const ListenerPosition& listener, double x, double y, double z) {
    const double dx = x - double{listener.x};
    const double dy = y - double{listener.y};
    const double dz = z - double{listener.z};
    const double yaw = listener.yaw;
    ListenerView view;
    view.horizontal = std::sqrt(dx * dx + dy * dy);
    view.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Rotates the ground offset by the yaw, in radians: at yaw pi/2 a point 1 along +x gives right
    // 0 and ahead 1, up to rounding.
    view.right = dx * std::cos(yaw) - dy * std::sin(yaw);
    view.ahead = dx * std::sin(yaw) + dy * std::cos(yaw);
    return view;
}

std::optional<double> direction_degrees(const ListenerView& view) {
    if (view.horizontal < no_direction_below) return std::nullopt;
    const double degrees = std::atan2(view.right, view.ahead) * 180.0 / std::numbers::pi;
    // atan2 yields -180 for a point straight behind when right is negative zero; folding it keeps
    // one value for that direction.
    return degrees == -180.0 ? 180.0 : degrees;
}

bool in_other_cell(std::optional<std::string_view> speaker_cell, std::string_view own_cell) {
    return speaker_cell && own_cell != unknown_cell && *speaker_cell != unknown_cell && *speaker_cell != own_cell;
}

}  // namespace orvin::state
