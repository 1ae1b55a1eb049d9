// The control stream's reader against a real TLS server that sends many large messages at once:
// nobody takes them from the inbox, so the reader may hold only the one its credit allows.
#include "support/murmur_server.hpp"

#include "mumble_client/control_reader.hpp"
#include "mumble_client/task_handle.hpp"
#include "transport/control_frame.hpp"
#include "transport/control_messages.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace orvin::mumble_client {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int sent_messages = 32;

// Sends `sent_messages` text messages of 64 KiB each, then waits for the client to close.
class FloodingServer {
public:
    explicit FloodingServer(const test::MurmurServer& certificate) : context_(asio::ssl::context::tls_server), acceptor_(io_) {
        context_.use_certificate_chain_file(certificate.cert_pem_path().string());
        context_.use_private_key_file(certificate.key_pem_path().string(), asio::ssl::context::pem);
        const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), 0};
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        thread_ = std::jthread([this] { flood(); });
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void flood() {
        asio::ssl::stream<tcp::socket> stream(acceptor_.accept(), context_);
        stream.handshake(asio::ssl::stream_base::server);
        const auto frame = transport::encode_control_frame(transport::make_text_message(std::string(64 * 1024, 'x')));
        boost::system::error_code ec;
        for (int i = 0; i < sent_messages && !ec; ++i) asio::write(stream, asio::buffer(frame), ec);
        std::uint8_t byte = 0;
        stream.read_some(asio::buffer(&byte, 1), ec);
    }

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

TEST(ControlReader, RunsAtMostOneMessageAheadOfTheReceiveLoop) {
    const test::MurmurServer certificate;  // its certificate only; the server is never started
    FloodingServer server(certificate);

    asio::io_context io;
    asio::ssl::context client_context(asio::ssl::context::tls_client);
    auto stream = std::make_shared<TlsStream>(io, client_context);
    stream->lowest_layer().connect({asio::ip::address_v4::loopback(), server.port()});
    stream->handshake(asio::ssl::stream_base::client);

    const asio::strand<asio::any_io_executor> strand(io.get_executor());
    auto inbox = std::make_shared<Inbox>(strand, 128);
    auto credit = std::make_shared<ReadCredit>(strand, 1);
    auto reader = TaskHandle::spawn(strand, run_control_reader(stream, inbox, credit));

    // Time enough to read every message sent, were the reader free to.
    io.run_for(500ms);
    EXPECT_EQ(take_all(*inbox), 1);
    io.run_for(300ms);
    EXPECT_EQ(take_all(*inbox), 0) << "no credit was returned";

    // The receive loop returns the credit when it takes a message: the next one follows.
    for (int returned = 1; returned <= 3; ++returned) {
        credit->try_receive([](boost::system::error_code) {});
        io.run_for(300ms);
        EXPECT_EQ(take_all(*inbox), 1) << "after credit " << returned;
    }
    stream->lowest_layer().close();
}

}  // namespace
}  // namespace orvin::mumble_client
