#pragma once
// The router of the local control API with every route in its registration order.
#include "state/bridge_state.hpp"
#include "bridge/router.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace orvin::bridge {

// Routes whose work blocks (device switches, saving the preferences) run on `blocking`; `policy`
// says which web pages besides the local ones may use the API.
std::shared_ptr<const Router> make_control_api(std::shared_ptr<const state::BridgeState> state,
                                               boost::asio::any_io_executor blocking,
                                               AccessPolicy policy = AccessPolicy{});

}  // namespace orvin::bridge
