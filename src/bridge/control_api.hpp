#pragma once
// The router of the local control API with every route in its registration order.
#include "state/bridge_state.hpp"
#include "bridge/router.hpp"

#include <memory>

namespace orvin::bridge {

std::shared_ptr<const Router> make_control_api(std::shared_ptr<const state::BridgeState> state);

}  // namespace orvin::bridge
