#pragma once
// Where a point lies as the listener sees it. The listener faces +y at yaw 0, and a growing yaw
// turns them towards +x (the pan of the mixer and the direction on the status page agree).
#include "state/bridge_state.hpp"

#include <optional>
#include <string_view>

namespace orvin::state {

struct ListenerView {
    double distance = 0;    // straight-line
    double horizontal = 0;  // on the ground plane
    double right = 0;       // the ground offset along the listener's right hand
    double ahead = 0;       // and along their facing
};

ListenerView view_from(const ListenerPosition& listener, double x, double y, double z);

// Degrees clockwise from straight ahead, in (-180, 180]; none straight above or below.
std::optional<double> direction_degrees(const ListenerView& view);

// Speakers in another cell are not heard; an unknown cell on either side lets them through.
bool in_other_cell(std::optional<std::string_view> speaker_cell, std::string_view own_cell);

}  // namespace orvin::state
