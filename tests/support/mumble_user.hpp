#pragma once
// A plain Mumble client for the tests: it logs in (with a password, a client certificate, or
// neither), sends control messages and reads what the server says. It keeps the channel tree, the
// channel and certificate hash of every user, and counts the voice the server forwards to it
// (through the TCP tunnel: it never opens UDP), so a test can see where voice goes.
#include "support/murmur_server.hpp"
#include "transport/control_frame.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvin::test {

struct MumbleUserOptions {
    std::string name;
    std::string password;
    std::optional<CertificateFiles> certificate;
};

struct SeenUser {
    std::string name;
    std::uint32_t channel = 0;
    std::string hash;  // of the user's certificate, hex; empty without one
};

struct SeenChannel {
    std::string name;
    std::uint32_t parent = 0;
};

class MumbleUser {
public:
    // Returns once the server has sent ServerSync; throws when it refuses the login.
    MumbleUser(const MurmurServer& murmur, MumbleUserOptions options);

    void send(const transport::ControlMessage& message);
    // Sends `bytes` as a UDPTunnel message as they stand, well formed or not, as a modified
    // client may.
    void send_voice_bytes(std::span<const std::uint8_t> bytes);
    // Reads until a message satisfies `wanted` (which then returns) or `limit` passes (none).
    std::optional<transport::ControlMessage> wait_for(
        const std::function<bool(const transport::ControlMessage&)>& wanted,
        std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Reads whatever arrives for `span`.
    void pump(std::chrono::milliseconds span);
    // Reads until `condition` holds of what was seen, or `limit` passes.
    bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

    std::uint32_t session() const { return session_; }
    const std::map<std::uint32_t, SeenUser>& users() const { return users_; }
    const std::map<std::uint32_t, SeenChannel>& channels() const { return channels_; }
    std::optional<std::uint32_t> channel_id(const std::string& name) const;
    std::optional<SeenUser> user(const std::string& name) const;
    // Moves this user into the channel and waits until the server confirms it.
    bool join(std::uint32_t channel_id);

    // Voice packets forwarded to this user, in all and by speaker name.
    std::uint64_t voice_packets() const { return voice_packets_; }
    std::uint64_t voice_from(const std::string& speaker) const;
    // The voice packets, with the target the server marked them with (0 talking in the channel,
    // 1 sent to a voice target of channels, 2 to users).
    const std::vector<transport::VoiceAudio>& voice() const { return voice_; }

private:
    std::optional<transport::ControlMessage> next(std::chrono::steady_clock::time_point end);
    void note(const transport::ControlMessage& message);

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t session_ = 0;
    std::map<std::uint32_t, SeenUser> users_;
    std::map<std::uint32_t, SeenChannel> channels_;
    std::uint64_t voice_packets_ = 0;
    std::vector<transport::VoiceAudio> voice_;
};

// ChanACL permission bits, as murmurd numbers them.
inline constexpr std::uint32_t permission_make_temporary_channel = 0x400;

// What a server's operator does to let everybody make temporary channels under `channel_id`:
// log in as SuperUser, read the channel's ACL and write it back with one more entry granting the
// group `all` `permissions` there and below. Throws when the server does not take it.
void grant_to_everybody(const MurmurServer& murmur, const std::string& superuser_password, std::uint32_t channel_id,
                        std::uint32_t permissions);

// A murmurd whose operator lets everybody make temporary channels in the root, as the README
// tells operators to: its SuperUser password set before the first start, then the ACL entry.
inline constexpr const char* test_superuser_password = "orvin operator";
std::unique_ptr<MurmurServer> start_murmur_with_temporary_channels(MurmurOptions options = {});

}  // namespace orvin::test
