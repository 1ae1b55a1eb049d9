/*
 * Logs in to murmurd over TLS and builds a picture of its users, channels and forwarded voice from
 * the messages it reads. next takes one message off the stream and hands it to note, which updates
 * the maps; wait_for loops over next, and pump, pump_until and join rest on wait_for. Nothing
 * reads in the background, so the picture advances only while one of these calls runs. The helpers
 * at the end use such a client to grant permissions on a test server.
 */
#include "support/mumble_user.hpp"

#include "transport/control_messages.hpp"

#include <boost/asio/write.hpp>

#include <stdexcept>

namespace orvin::test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The certificate must be in the context before the stream is made from it: a stream copies
// what its context holds when it is created.
asio::ssl::context client_context(const std::optional<CertificateFiles>& certificate) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    if (certificate) {
        context.use_certificate_chain_file(certificate->cert_pem.string());
        context.use_private_key_file(certificate->key_pem.string(), asio::ssl::context::pem);
    }
    return context;
}

}  // namespace

MumbleUser::MumbleUser(const MurmurServer& murmur, MumbleUserOptions options)
    : context_(client_context(options.certificate)), stream_(io_, context_) {
    stream_.lowest_layer().connect({asio::ip::address_v4::loopback(), murmur.port()});
    stream_.handshake(asio::ssl::stream_base::client);
    auto authenticate = std::get<mumble_proto::Authenticate>(transport::make_authenticate_message(options.name));
    authenticate.set_password(options.password);
    send(transport::make_version_message());
    send(authenticate);
    // murmurd describes the channels and users before ServerSync, and the wait records them, so
    // the maps are filled when the constructor returns. A Reject also ends the wait, so a refusal
    // is reported at once, not after ten seconds.
    const auto synced = wait_for(
        [](const transport::ControlMessage& m) {
            return std::holds_alternative<mumble_proto::ServerSync>(m) || std::holds_alternative<mumble_proto::Reject>(m);
        },
        std::chrono::seconds(10));
    if (!synced) throw std::runtime_error("no ServerSync for " + options.name);
    if (const auto* reject = std::get_if<mumble_proto::Reject>(&*synced)) {
        throw std::runtime_error("login of " + options.name + " refused: " + reject->reason());
    }
    session_ = std::get<mumble_proto::ServerSync>(*synced).session();
}

void MumbleUser::send(const transport::ControlMessage& message) {
    asio::write(stream_, asio::buffer(transport::encode_control_frame(message)));
}

void MumbleUser::send_voice_bytes(std::span<const std::uint8_t> bytes) {
    // The header is built by hand: two bytes of type and four of length, both big-endian. For 300
    // bytes the length is 0, 0, 1, 44.
    std::vector<std::uint8_t> frame{0, static_cast<std::uint8_t>(transport::udp_tunnel_type_number)};
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(bytes.size() >> shift));
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    asio::write(stream_, asio::buffer(frame));
}

std::optional<transport::ControlMessage> MumbleUser::wait_for(
    const std::function<bool(const transport::ControlMessage&)>& wanted, std::chrono::milliseconds limit) {
    // One deadline for the whole wait, however many messages pass. Those that don't match are
    // noted but can't be waited for again.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (auto message = next(end)) {
        if (wanted(*message)) return message;
    }
    return std::nullopt;
}

void MumbleUser::pump(std::chrono::milliseconds span) {
    wait_for([](const transport::ControlMessage&) { return false; }, span);
}

bool MumbleUser::pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // Checked first because the state may already hold, and then no further message need arrive to
    // wake the wait.
    if (condition()) return true;
    return wait_for([&](const transport::ControlMessage&) { return condition(); }, limit).has_value();
}

std::optional<std::uint32_t> MumbleUser::channel_id(const std::string& name) const {
    for (const auto& [id, channel] : channels_) {
        if (channel.name == name) return id;
    }
    return std::nullopt;
}

std::optional<SeenUser> MumbleUser::user(const std::string& name) const {
    for (const auto& [session, seen] : users_) {
        if (seen.name == name) return seen;
    }
    return std::nullopt;
}

// The proof is this user's own UserState coming back with the new channel. A refused move changes
// nothing in users_, so it shows as false after the default limit of five seconds.
bool MumbleUser::join(std::uint32_t channel_id) {
    send(transport::make_join_channel_message(channel_id));
    return pump_until([&] { return users_.count(session_) != 0 && users_.at(session_).channel == channel_id; });
}

// Names are looked up at the time of the call, so packets from a speaker who has since left aren't
// counted, though they remain in voice_.
std::uint64_t MumbleUser::voice_from(const std::string& speaker) const {
    std::uint64_t count = 0;
    for (const auto& packet : voice_) {
        const auto it = users_.find(packet.session_id);
        if (it != users_.end() && it->second.name == speaker) ++count;
    }
    return count;
}

// Reads with a deadline: the io_context runs only until the read completes or time is up.
std::optional<transport::ControlMessage> MumbleUser::next(std::chrono::steady_clock::time_point end) {
    for (;;) {
        // Frames left from an earlier read go first, without a look at the deadline.
        auto decoded = transport::decode_control_frame(buffer_);
        if (!decoded) throw std::runtime_error(decoded.error().message());
        if (*decoded) {
            auto message = std::move((*decoded)->message);
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>((*decoded)->consumed));
            // Noted before it is returned, so a condition tested in wait_for sees the state this
            // message brought.
            note(message);
            return message;
        }
        std::uint8_t chunk[4096];
        std::size_t got = 0;
        stream_.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
            if (ec && ec != asio::error::operation_aborted) throw std::runtime_error(ec.message());
            got = n;
        });
        // A run that finds no work left leaves the context stopped, and without restart the next
        // run would do nothing.
        io_.restart();
        io_.run_until(end);
        if (got == 0) {
            // Time is up, but the handler still refers to chunk and got on this stack. Cancelling
            // and running once more makes it finish before they go; bytes that came in meanwhile
            // leave got above 0 and are kept.
            stream_.lowest_layer().cancel();
            io_.restart();
            io_.run();
            if (got == 0) return std::nullopt;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + got);
    }
}

// A message may carry only what changed, so absent fields keep their former value: a UserState
// with just channel_id 5 moves the user and leaves name and hash alone.
void MumbleUser::note(const transport::ControlMessage& message) {
    if (const auto* state = std::get_if<mumble_proto::UserState>(&message)) {
        SeenUser& seen = users_[state->session()];
        if (state->has_name()) seen.name = state->name();
        if (state->has_channel_id()) seen.channel = state->channel_id();
        if (state->has_hash()) seen.hash = state->hash();
    } else if (const auto* removed = std::get_if<mumble_proto::UserRemove>(&message)) {
        users_.erase(removed->session());
    } else if (const auto* channel = std::get_if<mumble_proto::ChannelState>(&message)) {
        SeenChannel& seen = channels_[channel->channel_id()];
        if (channel->has_name()) seen.name = channel->name();
        if (channel->has_parent()) seen.parent = channel->parent();
    } else if (const auto* gone = std::get_if<mumble_proto::ChannelRemove>(&message)) {
        channels_.erase(gone->channel_id());
    } else if (const auto* packet = std::get_if<transport::VoicePacket>(&message)) {
        if (const auto* audio = std::get_if<transport::VoiceAudio>(packet)) {
            ++voice_packets_;
            voice_.push_back(*audio);
        }
    }
}

void grant_to_everybody(const MurmurServer& murmur, const std::string& superuser_password, std::uint32_t channel_id,
                        std::uint32_t permissions) {
    MumbleUser operator_login(murmur, {"SuperUser", superuser_password, std::nullopt});
    mumble_proto::ACL query;
    query.set_channel_id(channel_id);
    query.set_query(true);
    operator_login.send(query);
    const auto answer = operator_login.wait_for(
        [](const transport::ControlMessage& m) { return std::holds_alternative<mumble_proto::ACL>(m); });
    if (!answer) throw std::runtime_error("murmurd sent no ACL of channel " + std::to_string(channel_id));

    // Entries and groups that come from above are the parents' own; only this channel's go back.
    const auto& current = std::get<mumble_proto::ACL>(*answer);
    // An ACL message replaces the channel's own list, so what isn't copied here would be lost.
    mumble_proto::ACL update;
    update.set_channel_id(channel_id);
    update.set_inherit_acls(current.inherit_acls());
    for (const auto& group : current.groups()) {
        if (!group.inherited()) *update.add_groups() = group;
    }
    for (const auto& entry : current.acls()) {
        if (!entry.inherited()) *update.add_acls() = entry;
    }
    // Added last, where Mumble lets it override the entries before it.
    auto* everybody = update.add_acls();
    everybody->set_apply_here(true);
    everybody->set_apply_subs(true);
    everybody->set_inherited(false);
    everybody->set_group("all");
    everybody->set_grant(permissions);
    everybody->set_deny(0);
    operator_login.send(update);

    operator_login.send(query);
    const auto check = operator_login.wait_for([&](const transport::ControlMessage& m) {
        const auto* acl = std::get_if<mumble_proto::ACL>(&m);
        if (acl == nullptr) return false;
        for (const auto& entry : acl->acls()) {
            // All requested bits must be granted, and more may be: with permissions 0x400, a grant
            // of 0x404 passes.
            if (!entry.inherited() && entry.group() == "all" && (entry.grant() & permissions) == permissions) return true;
        }
        // The first ACL to arrive is taken as the answer to the second query, so an entry missing
        // there is final; throwing leaves wait_for at once.
        throw std::runtime_error("murmurd did not take the ACL entry on channel " + std::to_string(channel_id));
    });
    if (!check) throw std::runtime_error("murmurd did not answer the second ACL query");
}

std::unique_ptr<MurmurServer> start_murmur_with_temporary_channels(MurmurOptions options) {
    // Replaces any password in `options`, because the SuperUser login below uses this one.
    options.superuser_password = test_superuser_password;
    auto murmur = std::make_unique<MurmurServer>(std::move(options));
    murmur->start();
    grant_to_everybody(*murmur, test_superuser_password, 0, permission_make_temporary_channel);
    return murmur;
}

}  // namespace orvin::test
