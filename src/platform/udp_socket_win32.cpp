/*
 * Switches off SIO_UDP_CONNRESET on the socket's native handle and returns the outcome as a Boost
 * error code, which is empty on success.
 */
#include "platform/udp_socket.hpp"

#include <boost/asio/error.hpp>

// clang-format off
#include <winsock2.h>
#include <mswsock.h>
// clang-format on

namespace orvin::platform {

boost::system::error_code stop_unreachable_reports(boost::asio::ip::udp::socket& socket) {
    BOOL report = FALSE;
    DWORD returned = 0;
    if (WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &returned, nullptr,
                 nullptr) == SOCKET_ERROR) {
        // Winsock keeps its own error code, read here before another call can change it.
        return {WSAGetLastError(), boost::asio::error::get_system_category()};
    }
    return {};
}

}  // namespace orvin::platform
