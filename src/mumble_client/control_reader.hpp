#pragma once
// The control stream's reader: frames off the TLS stream, decoded, into the connection's inbox.
#include "mumble_client/session_types.hpp"
#include "mumble_client/tls_connection.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace orvin::mumble_client {

// Waits for room in the inbox; false once the session no longer takes events.
boost::asio::awaitable<bool> deliver(Inbox& inbox, InboundEvent event);

// Reads messages into the inbox until the stream ends, taking one credit before each message:
// it ends after delivering the end of the stream, or when the inbox or the credits close.
boost::asio::awaitable<void> run_control_reader(std::shared_ptr<TlsStream> stream, std::shared_ptr<Inbox> inbox,
                                                std::shared_ptr<ReadCredit> credit);

}  // namespace orvin::mumble_client
