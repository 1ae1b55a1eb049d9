#pragma once
// How a UDP socket that talks to one server is set up on this platform.
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace orvin::platform {

// Windows hands an ICMP "port unreachable" that answers an earlier send to the socket's next
// receive, as a failed receive (WSAECONNRESET), unless told not to; against a server that takes
// no UDP every ping would then fail a receive. Elsewhere an unconnected socket never sees those
// reports, and this does nothing.
boost::system::error_code stop_unreachable_reports(boost::asio::ip::udp::socket& socket);

}  // namespace orvin::platform
