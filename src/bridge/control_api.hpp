#pragma once
// The router of the local control API with every route in its registration order.
#include "bridge/bridge_state.hpp"
#include "bridge/router.hpp"

#include <memory>

namespace orvin::bridge {

std::shared_ptr<const Router> make_control_api(std::shared_ptr<const BridgeState> state);

}  // namespace orvin::bridge
