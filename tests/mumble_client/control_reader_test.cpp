// The control stream's reader against a real TLS server that sends many large messages at once:
// nobody takes them from the inbox, so the reader may hold only the one its credit allows. And
// a voice packet in a UDPTunnel that does not parse: its speaker is told and the stream goes on.
#include "support/murmur_server.hpp"

#include "mumble_client/control_reader.hpp"
#include "mumble_client/task_handle.hpp"
#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvin::mumble_client {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int sent_messages = 32;

using Frames = std::vector<std::vector<std::uint8_t>>;

// Sends its frames to the first client, then waits for the client to close.
class ScriptedServer {
public:
    ScriptedServer(const test::MurmurServer& certificate, Frames frames)
        : frames_(std::move(frames)), context_(asio::ssl::context::tls_server), acceptor_(io_) {
        context_.use_certificate_chain_file(certificate.cert_pem_path().string());
        context_.use_private_key_file(certificate.key_pem_path().string(), asio::ssl::context::pem);
        const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), 0};
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        thread_ = std::jthread([this] { send_frames(); });
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void send_frames() {
        asio::ssl::stream<tcp::socket> stream(acceptor_.accept(), context_);
        stream.handshake(asio::ssl::stream_base::server);
        boost::system::error_code ec;
        for (const auto& frame : frames_) {
            if (!ec) asio::write(stream, asio::buffer(frame), ec);
        }
        std::uint8_t byte = 0;
        stream.read_some(asio::buffer(&byte, 1), ec);
    }

    Frames frames_;
    asio::io_context io_;
    asio::ssl::context context_;
    tcp::acceptor acceptor_;
    std::jthread thread_;
};

// Every message the inbox holds right now.
int take_all(Inbox& inbox) {
    int taken = 0;
    while (inbox.try_receive([](boost::system::error_code, InboundEvent) {})) ++taken;
    return taken;
}

// A reader on a TLS connection to `server`, `credits` messages ahead at most.
struct ReaderRun {
    ReaderRun(const ScriptedServer& server, std::size_t credits) : credit(std::make_shared<ReadCredit>(strand, credits)) {
        stream->lowest_layer().connect({asio::ip::address_v4::loopback(), server.port()});
        stream->handshake(asio::ssl::stream_base::client);
        reader.emplace(TaskHandle::spawn(strand, run_control_reader(stream, inbox, credit)));
    }
    ~ReaderRun() { stream->lowest_layer().close(); }
    ReaderRun(const ReaderRun&) = delete;
    ReaderRun& operator=(const ReaderRun&) = delete;

    asio::io_context io;
    asio::ssl::context client_context{asio::ssl::context::tls_client};
    std::shared_ptr<TlsStream> stream = std::make_shared<TlsStream>(io, client_context);
    asio::strand<asio::any_io_executor> strand{io.get_executor()};
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>(strand, 128);
    std::shared_ptr<ReadCredit> credit;
    std::optional<TaskHandle> reader;
};

TEST(ControlReader, RunsAtMostOneMessageAheadOfTheReceiveLoop) {
    const test::MurmurServer certificate;  // its certificate only; the server is never started
    const auto text = transport::encode_control_frame(transport::make_text_message(std::string(64 * 1024, 'x')));
    const ScriptedServer server(certificate, Frames(sent_messages, text));
    ReaderRun run(server, 1);
    asio::io_context& io = run.io;
    Inbox& inbox = *run.inbox;
    ReadCredit& credit = *run.credit;

    // Time enough to read every message sent, were the reader free to.
    io.run_for(500ms);
    EXPECT_EQ(take_all(inbox), 1);
    io.run_for(300ms);
    EXPECT_EQ(take_all(inbox), 0) << "no credit was returned";

    // The receive loop returns the credit when it takes a message: the next one follows.
    for (int returned = 1; returned <= 3; ++returned) {
        credit.try_receive([](boost::system::error_code) {});
        io.run_for(300ms);
        EXPECT_EQ(take_all(inbox), 1) << "after credit " << returned;
    }
}

// A UDPTunnel frame whose voice packet runs past its end (Opus data of 16 bytes, 1 there), from
// speaker 7; then one whose packet names nobody; then a text message.
TEST(ControlReader, AnUnreadableTunnelPacketNamesItsSpeakerAndTheStreamGoesOn) {
    const test::MurmurServer certificate;
    const auto tunnel = [](std::vector<std::uint8_t> packet) {
        std::vector<std::uint8_t> frame{0, 1, 0, 0, 0, static_cast<std::uint8_t>(packet.size())};
        frame.insert(frame.end(), packet.begin(), packet.end());
        return frame;
    };
    const ScriptedServer server(certificate, {tunnel({0x80, 0x07, 0x01, 0x10, 0xAA}), tunnel({0x80}),
                                              transport::encode_control_frame(transport::make_text_message("after"))});
    ReaderRun run(server, 8);
    std::vector<InboundEvent> events;
    run.io.run_for(500ms);
    while (run.inbox->try_receive([&](boost::system::error_code, InboundEvent event) { events.push_back(std::move(event)); })) {
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<transport::UnreadableVoice>(events[0]).session_id, 7u);
    EXPECT_TRUE(std::holds_alternative<mumble_proto::TextMessage>(std::get<transport::ControlMessage>(events[1])));
}

}  // namespace
}  // namespace orvin::mumble_client
