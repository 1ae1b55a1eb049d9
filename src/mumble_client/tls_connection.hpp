#pragma once
// The TLS connection to the Mumble server: TCP connect over the resolved addresses, then a
// TLS 1.2/1.3 handshake whose only server check is the pinned certificate digest.
#include "common/error.hpp"
#include "local/client_certificate.hpp"
#include "mumble_client/pinned_cert_verifier.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace orvin::mumble_client {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct TlsConnection {
    std::shared_ptr<boost::asio::ssl::context> context;  // outlives the stream that uses it
    std::shared_ptr<TlsStream> stream;
    boost::asio::ip::tcp::endpoint server_address;  // the TCP peer, later the UDP voice destination
};

// Why a host text is not a DNS name, or nothing when it is one.
std::optional<std::string> dns_name_problem(std::string_view host);

// Errors: "connect {host:port}", "peer_addr", "invalid dns name {}: {}", "client certificate",
// "tls handshake", each with its cause. The stream's I/O runs on `executor`, which must be a
// strand. With an identity, the bridge shows the server its client certificate.
boost::asio::awaitable<Result<TlsConnection>> open_tls_connection(boost::asio::any_io_executor executor,
                                                                  std::string host, std::uint16_t port,
                                                                  Sha256Digest expected_sha256,
                                                                  const std::optional<local::ClientIdentity>& identity);

}  // namespace orvin::mumble_client
