/*
 * Opens one TLS stream to a server: resolve and connect, prepare a context with the digest check
 * and an optional client certificate, name the host, shake hands, then check the certificate once
 * more. A step that fails ends the attempt with its own error. The verify callback and
 * open_tls_connection share one PinCheck, through which a mismatch found inside OpenSSL comes back
 * out. The host name must be set before the handshake, whose first message carries it.
 */
#include "mumble_client/tls_connection.hpp"

#include "common/log.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <vector>

namespace orvin::mumble_client {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// The first call only measures; the second writes the bytes and moves the pointer it is given,
// which is why it gets a separate one. A certificate that cannot be encoded gives an empty vector.
std::vector<std::uint8_t> certificate_der(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return {};
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

// What the verifier saw during the handshake, read back when the handshake fails.
struct PinCheck {
    PinnedCertVerifier verifier;
    std::optional<std::string> mismatch;
};

// The certificate goes into the context before a stream is made of it: a stream copies what its
// context holds when it is created.
Result<void> use_identity(asio::ssl::context& context, const local::ClientIdentity& identity) {
    boost::system::error_code ec;
    context.use_certificate(asio::buffer(identity.certificate_pem), asio::ssl::context::pem, ec);
    // The key is loaded only when the certificate went in, since a second call would overwrite the
    // first one's error.
    if (!ec) context.use_private_key(asio::buffer(identity.private_key_pem), asio::ssl::context::pem, ec);
    if (ec) return Error("client certificate", Error(ec.message()));
    return {};
}

std::shared_ptr<asio::ssl::context> client_context(const std::shared_ptr<PinCheck>& pin) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION);
    // No certificate authorities: the end-entity certificate's digest decides alone. The
    // handshake signature is still checked by OpenSSL against that certificate's key.
    context->set_verify_mode(asio::ssl::verify_peer);
    context->set_verify_callback([pin](bool, asio::ssl::verify_context& verify) {
        X509_STORE_CTX* store = verify.native_handle();
        // Depth 0 is the server's own certificate. Those above it pass whatever OpenSSL thinks of
        // them: with a leaf and one issuer, depth 1 is accepted and depth 0 decides.
        if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
        pin->mismatch = pin->verifier.check(certificate_der(X509_STORE_CTX_get_current_cert(store)));
        // The answer replaces OpenSSL's verdict, so an unknown issuer or a past expiry date does
        // not matter when the digest matches; false ends the handshake.
        return !pin->mismatch.has_value();
    });
    return context;
}

// The certificate the server finally presented must be the pinned one, whatever path the
// verification callbacks took.
std::optional<std::string> check_presented_certificate(TlsStream& stream, const PinnedCertVerifier& verifier) {
    // The get1 call hands us a reference of our own, which X509_free below gives back once the
    // digest is checked.
    X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
    if (certificate == nullptr) return std::string("server presented no certificate");
    auto mismatch = verifier.check(certificate_der(certificate));
    X509_free(certificate);
    return mismatch;
}

// host and address_text are references, so they must outlive the await; open_tls_connection keeps
// both in its own coroutine frame.
asio::awaitable<Result<tcp::socket>> connect_tcp(asio::any_io_executor executor, const std::string& host,
                                                 std::uint16_t port, const std::string& address_text) {
    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), tuple_awaitable);
    if (resolve_ec) co_return Error("connect " + address_text, Error(resolve_ec.message()));
    std::optional<std::string> last_error;
    for (const auto& entry : endpoints) {
        tcp::socket socket(executor);
        auto [connect_ec] = co_await socket.async_connect(entry.endpoint(), tuple_awaitable);
        if (!connect_ec) co_return socket;
        // Only the last address's error is kept: if the first is refused and the second times out,
        // the caller reads about the timeout.
        last_error = connect_ec.message();
    }
    co_return Error("connect " + address_text, Error(last_error.value_or("no address resolved")));
}

}  // namespace

std::optional<std::string> dns_name_problem(std::string_view host) {
    if (host.empty() || host.size() > 253) return std::string("invalid dns name length");
    std::string_view rest = host;
    // One trailing dot is dropped, though it counts towards the 253. "a.b." passes, while "a..b"
    // fails on its empty middle label and "." on its only one.
    if (rest.ends_with('.')) rest.remove_suffix(1);
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63) return std::string("empty or overlong label");
        if (label.front() == '-' || label.back() == '-') return std::string("label starts or ends with a hyphen");
        for (char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
                return std::string("invalid character in label");
            }
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return std::nullopt;
}

// host is taken by value because the coroutine suspends before its last use. identity is a
// reference read only after the connect, so the caller must keep it alive until then.
asio::awaitable<Result<TlsConnection>> open_tls_connection(asio::any_io_executor executor, std::string host,
                                                           std::uint16_t port, Sha256Digest expected_sha256,
                                                           const std::optional<local::ClientIdentity>& identity) {
    const std::string address_text = host + ":" + std::to_string(port);
    auto socket = co_await connect_tcp(executor, host, port, address_text);
    if (!socket) co_return socket.error();

    boost::system::error_code peer_ec;
    // Asked before the socket is moved into the stream below.
    const tcp::endpoint server_address = socket->remote_endpoint(peer_ec);
    if (peer_ec) co_return Error("peer_addr", Error(peer_ec.message()));

    auto pin = std::make_shared<PinCheck>(PinCheck{PinnedCertVerifier(expected_sha256), std::nullopt});
    auto context = client_context(pin);
    if (identity) {
        if (auto used = use_identity(*context, *identity); !used) co_return used.error();
    }
    auto stream = std::make_shared<TlsStream>(std::move(*socket), *context);

    boost::system::error_code ip_ec;
    // Only the error matters: a text that does not parse as an IP address is treated as a host
    // name.
    asio::ip::make_address(host, ip_ec);
    if (ip_ec) {
        // Host names are sent for SNI; an IP literal is used as it is.
        if (auto problem = dns_name_problem(host)) co_return Error("invalid dns name " + host + ": " + *problem);
        SSL_ctrl(stream->native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
    }

    auto [handshake_ec] = co_await stream->async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
    if (!handshake_ec && !pin->mismatch) pin->mismatch = check_presented_certificate(*stream, pin->verifier);
    // Looked at before handshake_ec: a rejected digest also fails the handshake, and OpenSSL's
    // general error would hide the reason.
    if (pin->mismatch) co_return Error("tls handshake", Error("invalid peer certificate: " + *pin->mismatch));
    if (handshake_ec) co_return Error("tls handshake", Error(handshake_ec.message()));
    log::get(log::Target::mumble_client).info("TLS handshake OK");
    co_return TlsConnection{std::move(context), std::move(stream), server_address};
}

}  // namespace orvin::mumble_client
