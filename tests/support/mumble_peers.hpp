#pragma once
// Small Mumble peers for the session tests, each for a case murmurd alone does not show.
#include "support/mumble_user.hpp"
#include "support/murmur_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "transport/voice_packet.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvin::test {

// Another Mumble client holding a user name from another address (127.0.0.2) and with a client
// certificate: the server refuses the same name from elsewhere instead of replacing the holder.
class NameHolder {
public:
    NameHolder(const MurmurServer& murmur, const std::string& name);

private:
    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

// A TLS server with murmurd's certificate that takes one login, sends the given frames, and then
// ends the connection with a TLS close notification, which murmurd never sends when it stops. It
// listens on `port` (a free one when 0) until it is destroyed.
class ClosingServer {
public:
    explicit ClosingServer(const MurmurServer& murmur, std::uint16_t port = 0,
                           std::vector<std::vector<std::uint8_t>> frames = {});
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // It has taken its login and closed that connection.
    bool closed() const { return closed_; }

private:
    void serve_one();

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::vector<std::uint8_t>> frames_;
    std::atomic<bool> closed_{false};
    std::jthread thread_;
};

// A Mumble client as a linked game makes it: it announces a plugin context in its UserState,
// and reads the voice murmurd forwards to it through the TCP tunnel (it never opens UDP), with
// or without the speaker's position.
class LinkedPeer {
public:
    LinkedPeer(const MurmurServer& murmur, const std::string& name, const std::string& plugin_context);
    void set_plugin_context(const std::string& plugin_context);
    // The next voice packet forwarded to this user, or none within `limit`.
    std::optional<transport::VoiceAudio> next_voice(std::chrono::milliseconds limit);

private:
    MumbleUser user_;
};

}  // namespace orvin::test
