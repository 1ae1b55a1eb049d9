/*
 * Leaves the socket untouched and always reports success.
 */
#include "platform/udp_socket.hpp"

namespace orvin::platform {

boost::system::error_code stop_unreachable_reports(boost::asio::ip::udp::socket&) { return {}; }

}  // namespace orvin::platform
