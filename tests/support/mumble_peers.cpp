/*
 * Plays three Mumble parties over TLS: a client that logs in and then stays silent, a server that
 * takes one login and closes, and a client that announces a plugin context and picks out forwarded
 * voice. The first two do their own handshake and use read_until to wait for a login message; the
 * third leaves login and reading to MumbleUser.
 */
#include "support/mumble_peers.hpp"

#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"

#include <boost/asio/write.hpp>

#include <stdexcept>
#include <vector>

namespace orvin::test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace {

// Reads control frames until one of type T arrives.
template <class T, class Stream>
void read_until(Stream& stream) {
    // Local to the call: bytes that arrive after the wanted frame are dropped on return, so this
    // suits callers that read nothing more from the stream.
    std::vector<std::uint8_t> buffer;
    for (;;) {
        // Decoding comes before reading because one read can bring several frames; an empty result
        // means more bytes are needed.
        auto decoded = transport::decode_control_frame(buffer);
        if (!decoded) throw std::runtime_error(decoded.error().message());
        if (*decoded) {
            if (std::holds_alternative<T>((*decoded)->message)) return;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>((*decoded)->consumed));
            continue;
        }
        std::uint8_t chunk[4096];
        const std::size_t n = stream.read_some(asio::buffer(chunk));
        buffer.insert(buffer.end(), chunk, chunk + n);
    }
}

}  // namespace

NameHolder::NameHolder(const MurmurServer& murmur, const std::string& name)
    : context_(asio::ssl::context::tls_client), stream_(io_, context_) {
    context_.use_certificate_chain_file(murmur.cert_pem_path().string());
    context_.use_private_key_file(murmur.key_pem_path().string(), asio::ssl::context::pem);
    auto& socket = stream_.lowest_layer();
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address_v4("127.0.0.2"), 0});
    socket.connect({asio::ip::address_v4::loopback(), murmur.port()});
    stream_.handshake(asio::ssl::stream_base::client);
    for (const auto& message : {transport::make_version_message(), transport::make_authenticate_message(name)}) {
        asio::write(stream_, asio::buffer(transport::encode_control_frame(message)));
    }
    // Waiting for ServerSync means the name is held by the time the constructor returns.
    read_until<mumble_proto::ServerSync>(stream_);
}

ClosingServer::ClosingServer(const MurmurServer& murmur, std::uint16_t port, std::vector<std::vector<std::uint8_t>> frames)
    : context_(asio::ssl::context::tls_server), acceptor_(io_), frames_(std::move(frames)) {
    context_.use_certificate_chain_file(murmur.cert_pem_path().string());
    context_.use_private_key_file(murmur.key_pem_path().string(), asio::ssl::context::pem);
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
    acceptor_.open(endpoint.protocol());
    // Must precede bind: it lets a port be taken again while old connections on it linger in
    // TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Started last, when the certificate is loaded and the port listens, so clients can connect as
    // soon as the constructor returns.
    thread_ = std::jthread([this] { serve_one(); });
}

void ClosingServer::serve_one() {
    asio::ssl::stream<tcp::socket> stream(acceptor_.accept(), context_);
    stream.handshake(asio::ssl::stream_base::server);
    read_until<mumble_proto::Authenticate>(stream);
    for (const auto& frame : frames_) asio::write(stream, asio::buffer(frame));
    boost::system::error_code ignored;
    stream.shutdown(ignored);
    // Set after shutdown has returned, whatever its result; atomic because the test reads it from
    // another thread.
    closed_ = true;
}

LinkedPeer::LinkedPeer(const MurmurServer& murmur, const std::string& name, const std::string& plugin_context)
    : user_(murmur, {name, "", std::nullopt}) {
    set_plugin_context(plugin_context);
}

void LinkedPeer::set_plugin_context(const std::string& plugin_context) {
    user_.send(transport::make_plugin_context_message(plugin_context));
}

// Messages ahead of the voice packet are consumed by the wait, so each call moves on to a later
// packet. The predicate has checked both nested variants, so the two std::get calls below are sure
// to match.
std::optional<transport::VoiceAudio> LinkedPeer::next_voice(std::chrono::milliseconds limit) {
    const auto message = user_.wait_for(
        [](const transport::ControlMessage& m) {
            const auto* packet = std::get_if<transport::VoicePacket>(&m);
            return packet != nullptr && std::holds_alternative<transport::VoiceAudio>(*packet);
        },
        limit);
    if (!message) return std::nullopt;
    return std::get<transport::VoiceAudio>(std::get<transport::VoicePacket>(*message));
}

}  // namespace orvin::test
