// The murmurd harness and the relay against real sockets: a real murmurd for the server and the
// relay's way to it, plain loopback sockets where the test must control the far side.
#include "support/mumble_user.hpp"
#include "support/murmur_server.hpp"
#include "transport/control_messages.hpp"
#include "support/udp_relay.hpp"
#include "support/wait_until.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvin::test {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

const auto loopback = asio::ip::address_v4::loopback();

// Fails the test instead of hanging when nothing arrives.
void wait_readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    // A closed connection also counts as readable, so this can wait for an end of stream too. A
    // timeout gives 0 and an error -1, and both throw.
    if (poll(&watched, 1, 5000) != 1) throw std::runtime_error("nothing arrived within 5 s");
}

bool eventually(const std::function<bool()>& condition) {
    for (const auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        if (condition()) return true;
    }
    // One last look after the deadline, since the condition may have become true during the final
    // sleep.
    return condition();
}

std::string receive(udp::socket& socket, udp::endpoint& from) {
    wait_readable(socket.native_handle());
    std::array<char, 2048> datagram;
    return std::string(datagram.data(), socket.receive_from(asio::buffer(datagram), from));
}

// The 5 s limit covers the first bytes; asio::read then blocks until size bytes have arrived.
std::string read_text(tcp::socket& socket, std::size_t size) {
    std::string text(size, '\0');
    wait_readable(socket.native_handle());
    asio::read(socket, asio::buffer(text));
    return text;
}

bool connects(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code refused;
    socket.connect({loopback, port}, refused);
    return !refused;
}

CertDigest served_cert_sha256(std::uint16_t port) {
    asio::io_context io;
    // No verify mode is set, so the handshake accepts a self-signed certificate; callers judge it
    // by comparing digests.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    asio::ssl::stream<tcp::socket> stream(io, tls);
    stream.next_layer().connect({loopback, port});
    stream.handshake(asio::ssl::stream_base::client);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(stream.native_handle()),
                                                           &X509_free);
    CertDigest digest{};
    unsigned length = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest.data(), &length) != 1) {
        throw std::runtime_error("no peer certificate");
    }
    return digest;
}

// Compares the certificate presented in a real TLS handshake with the digest the harness reports,
// after a stop and again after a kill. The port must survive both, while the certificate changes
// in the second round.
TEST(MurmurServer, ServesItsCertificateOnTheSamePortAcrossRestarts) {
    MurmurServer server;
    server.start();
    const std::uint16_t port = server.port();
    const CertDigest first = server.cert_sha256();
    EXPECT_EQ(served_cert_sha256(port), first);
    EXPECT_NE(server.log_text().find("Server listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);

    server.stop();
    // stop() returns after the process has been reaped, so a single attempt without waiting is
    // enough.
    EXPECT_FALSE(connects(port));
    server.restart();
    EXPECT_EQ(served_cert_sha256(port), first);

    server.kill_hard();
    EXPECT_FALSE(connects(port));
    server.restart_with_fresh_certificate();
    EXPECT_EQ(server.port(), port);
    EXPECT_NE(server.cert_sha256(), first);
    EXPECT_EQ(served_cert_sha256(port), server.cert_sha256());
}

// What Debian's murmurd allows of temporary channels: nothing under its default ACL, with or
// without a client certificate; with an operator's entry granting everybody the permission, a
// channel for whoever shows a certificate, who is moved into it.
TEST(MurmurServer, TemporaryChannelsNeedTheOperatorsAclEntryAndACertificate) {
    MurmurServer server({.superuser_password = "operator secret"});
    server.start();
    const TempFolder certificates("orvin-client-certs");
    MumbleUser holder(server, {"holder", "", write_fresh_certificate(certificates.path(), "holder")});
    MumbleUser bare(server, {"bare", "", std::nullopt});
    // 40 hexadecimal digits are the 20 bytes of a SHA-1, the form in which Mumble reports a user's
    // certificate.
    ASSERT_EQ(holder.user("holder")->hash.size(), 40u);
    EXPECT_TRUE(bare.user("bare")->hash.empty());
    // The server's answer to a request for a temporary channel: a refusal, or the channel.
    const auto ask = [](MumbleUser& user) {
        user.send(transport::make_temporary_channel_message(0, "Riverwood#0|0"));
        return user.wait_for([](const transport::ControlMessage& m) {
            return std::holds_alternative<mumble_proto::PermissionDenied>(m) ||
                   std::holds_alternative<mumble_proto::ChannelState>(m);
        });
    };
    // Empty both when a channel was created and when no answer came, so an empty result alone does
    // not prove success. The holder's case therefore goes on to look for the channel itself.
    const auto refusal = [&](MumbleUser& user) {
        const auto answer = ask(user);
        const auto* denied = answer ? std::get_if<mumble_proto::PermissionDenied>(&*answer) : nullptr;
        return denied ? std::optional(*denied) : std::nullopt;
    };
    for (MumbleUser* user : {&holder, &bare}) {
        const auto denied = refusal(*user);
        ASSERT_TRUE(denied);
        EXPECT_EQ(denied->type(), mumble_proto::PermissionDenied::Permission);
        EXPECT_EQ(denied->permission(), permission_make_temporary_channel);
    }

    grant_to_everybody(server, "operator secret", 0, permission_make_temporary_channel);
    // bare asks before holder does, while the channel has not been created yet, so a name already
    // in use cannot be the reason for the refusal.
    const auto denied = refusal(bare);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->type(), mumble_proto::PermissionDenied::MissingCertificate);
    ASSERT_FALSE(refusal(holder));
    // The new channel and the move into it are awaited separately, since they may arrive in
    // different messages.
    ASSERT_TRUE(holder.pump_until([&] { return holder.channel_id("Riverwood#0|0").has_value(); }));
    EXPECT_TRUE(holder.pump_until([&] { return holder.user("holder")->channel == holder.channel_id("Riverwood#0|0"); }));
}

TEST(UdpRelay, CarriesTlsAndPingsToMurmurd) {
    MurmurOptions options;
    // Differs from the default of 100, so the limit checked in the pong below has to come from
    // this setting.
    options.users = 7;
    MurmurServer server(options);
    server.start();
    UdpRelay relay(server.port());
    EXPECT_EQ(served_cert_sha256(relay.port()), server.cert_sha256());

    // A Mumble ping: four zero bytes and an ident the answer echoes, followed by the user limit.
    asio::io_context io;
    udp::socket client(io, {loopback, 0});
    const std::array<std::uint8_t, 12> ping{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    client.send_to(asio::buffer(ping), {loopback, relay.port()});
    udp::endpoint from;
    const std::string pong = receive(client, from);
    // The 24 bytes are version, ident, connected users, user limit and bandwidth. The ident takes
    // bytes 4 to 11 and the others 4 bytes each, big-endian, so the limit sits at offset 16 and 7
    // reads as 0 0 0 7.
    ASSERT_EQ(pong.size(), 24u);
    EXPECT_EQ(pong.substr(4, 8), std::string("\1\2\3\4\5\6\7\x08", 8));
    // The explicit length is needed because the literal starts with a null, at which the plain
    // constructor would stop.
    EXPECT_EQ(pong.substr(16, 4), std::string("\0\0\0\7", 4));
    EXPECT_EQ(from.port(), relay.port());
}

TEST(UdpRelay, ForwardsDatagramsBothWaysAndDropsThemWhileCut) {
    asio::io_context io;
    SamePortSockets target = bind_same_port(io);
    UdpRelay relay(target.udp.local_endpoint().port());
    udp::socket client(io, {loopback, 0});
    const udp::endpoint relay_at{loopback, relay.port()};
    udp::endpoint upstream;
    udp::endpoint from;

    client.send_to(asio::buffer(std::string("up 1")), relay_at);
    // Also fills upstream with the address the relay sends from, which the target needs for its
    // answers.
    EXPECT_EQ(receive(target.udp, upstream), "up 1");
    target.udp.send_to(asio::buffer(std::string("down 1")), upstream);
    EXPECT_EQ(receive(client, from), "down 1");
    EXPECT_EQ(from, relay_at);

    relay.cut(true);
    client.send_to(asio::buffer(std::string("up lost")), relay_at);
    target.udp.send_to(asio::buffer(std::string("down lost")), upstream);
    // The cut must last until both datagrams are counted as dropped, one per direction. One still
    // waiting in a socket buffer could otherwise be forwarded once the cut ends.
    ASSERT_TRUE(eventually([&] { return relay.dropped() == 2; }));
    relay.cut(false);

    // The next datagram each side sees is the one sent after the cut ended.
    client.send_to(asio::buffer(std::string("up 2")), relay_at);
    EXPECT_EQ(receive(target.udp, upstream), "up 2");
    target.udp.send_to(asio::buffer(std::string("down 2")), upstream);
    EXPECT_EQ(receive(client, from), "down 2");
    // Two per direction: up 1 and up 2, down 1 and down 2. The lost pair shows up in dropped()
    // instead.
    EXPECT_EQ(relay.forwarded_to_target(), 2u);
    EXPECT_EQ(relay.forwarded_to_client(), 2u);
}

TEST(UdpRelay, PipesTcpWhileCutAndClosesTheClientWhenTheTargetCloses) {
    asio::io_context io;
    SamePortSockets target = bind_same_port(io);
    UdpRelay relay(target.tcp.local_endpoint().port());
    // Set before the connection is made, so TCP has to connect and carry data entirely under the
    // cut.
    relay.cut(true);

    tcp::socket client(io);
    client.connect({loopback, relay.port()});
    // The client's connection ends at the relay; this accept blocks until the relay's own
    // connection to the target arrives.
    tcp::socket server = target.tcp.accept();
    asio::write(client, asio::buffer(std::string("hello")));
    EXPECT_EQ(read_text(server, 5), "hello");
    asio::write(server, asio::buffer(std::string("world")));
    EXPECT_EQ(read_text(client, 5), "world");

    server.close();
    // The end of the stream makes the socket readable, and the read must then give eof; a reset
    // connection would give another error and fail the test.
    wait_readable(client.native_handle());
    std::array<char, 16> rest;
    boost::system::error_code end;
    client.read_some(asio::buffer(rest), end);
    EXPECT_EQ(end, asio::error::eof);
}

}  // namespace
}  // namespace orvin::test
