#include "mumble_client/control_reader.hpp"

#include "common/log.hpp"
#include "transport/control_frame.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <span>
#include <vector>

namespace orvin::mumble_client {
namespace asio = boost::asio;
namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t read_chunk = 16 * 1024;

// The size of the UDPTunnel frame at the front of `buffer`, when all of it is there.
std::optional<std::size_t> whole_udp_tunnel_frame(std::span<const std::uint8_t> buffer) {
    const auto header = transport::peek_frame_header(buffer);
    if (!header || header->type != transport::udp_tunnel_type_number || buffer.size() < header->frame_size) {
        return std::nullopt;
    }
    return header->frame_size;
}

// The next frame's message, or how the stream ended. Read errors and decode errors alike end it,
// except an unreadable voice packet in a UDPTunnel, which is dropped like an unreadable datagram
// (its speaker, where it names one, is told for the fault count).
asio::awaitable<InboundEvent> read_next_event(TlsStream& stream, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        auto decoded = transport::decode_control_frame(buffer);
        if (const auto tunnel_frame = whole_udp_tunnel_frame(buffer); !decoded && tunnel_frame) {
            log::get(log::Target::udp_voice).debug("paquete ilegible: {}", decoded.error().message());
            const auto unreadable = transport::unreadable_voice(
                std::span(buffer).subspan(transport::control_frame_header_size, *tunnel_frame - transport::control_frame_header_size));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*tunnel_frame));
            if (unreadable) co_return *unreadable;
            continue;
        }
        if (!decoded) co_return StreamEnded{decoded.error()};
        if (*decoded) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>((*decoded)->consumed));
            co_return std::move((*decoded)->message);
        }
        const std::size_t filled = buffer.size();
        buffer.resize(filled + read_chunk);
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer.data() + filled, read_chunk), tuple_awaitable);
        buffer.resize(filled + n);
        if (ec == asio::error::eof) {
            // A TLS close notification; bytes of an unfinished frame make it an error all the same.
            if (buffer.empty()) co_return StreamEnded{};
            co_return StreamEnded{Error("stream ended inside a frame")};
        }
        if (ec) co_return StreamEnded{Error(ec.message())};
    }
}

}  // namespace

asio::awaitable<bool> deliver(Inbox& inbox, InboundEvent event) {
    auto [ec] = co_await inbox.async_send(boost::system::error_code{}, std::move(event), tuple_awaitable);
    co_return !ec;
}

// Reads frames off the TLS stream into the inbox until the stream ends, one credit a message.
asio::awaitable<void> run_control_reader(std::shared_ptr<TlsStream> stream, std::shared_ptr<Inbox> inbox,
                                         std::shared_ptr<ReadCredit> credit) {
    std::vector<std::uint8_t> buffer;
    for (;;) {
        auto [credit_ec] = co_await credit->async_send(boost::system::error_code{}, tuple_awaitable);
        if (credit_ec) co_return;
        InboundEvent event = co_await read_next_event(*stream, buffer);
        const bool ended = std::holds_alternative<StreamEnded>(event);
        const bool delivered = co_await deliver(*inbox, std::move(event));
        if (ended || !delivered) co_return;
    }
}

}  // namespace orvin::mumble_client
