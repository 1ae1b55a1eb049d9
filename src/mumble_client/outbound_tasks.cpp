#include "mumble_client/outbound_tasks.hpp"

#include "common/clock.hpp"
#include "common/lifetime.hpp"
#include "common/log.hpp"
#include "mumble_client/message_budget.hpp"
#include "transport/control_messages.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <limits>

namespace orvin::mumble_client {
namespace asio = boost::asio;
namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// A periodic timer whose first tick is immediate; later ticks keep a fixed cadence.
class Ticker {
public:
    Ticker(asio::any_io_executor executor, std::chrono::milliseconds period)
        : timer_(std::move(executor)), period_(period), next_(clock::Monotonic::now()) {}

    // False when the wait was cancelled (the task was aborted).
    asio::awaitable<bool> tick() {
        timer_.expires_at(next_);
        next_ += period_;
        auto [ec] = co_await timer_.async_wait(tuple_awaitable);
        co_return !ec;
    }

private:
    asio::steady_timer timer_;
    std::chrono::milliseconds period_;
    clock::Monotonic::time_point next_;
};

// Waits for room in the control queue; false once the queue is closed.
asio::awaitable<bool> queue_control(ControlQueue& queue, transport::ControlMessage message) {
    auto [ec] = co_await queue.async_send(boost::system::error_code{}, std::move(message), tuple_awaitable);
    co_return !ec;
}

std::shared_ptr<state::UdpLinkStats> udp_stats(const UdpHandleSlot& slot) {
    return slot.with([](const auto& handle) { return handle ? handle->stats() : nullptr; });
}

transport::PingFigures keepalive_figures(const state::BridgeStats& stats, const UdpHandleSlot& udp) {
    transport::PingFigures figures;
    figures.timestamp_us = clock::wall_us_since_epoch();
    figures.tcp_packets = static_cast<std::uint32_t>(stats.voice_packets_sent.load());
    const auto link = udp_stats(udp);
    if (link && state::udp_active(*link, clock::wall_ms_since_epoch())) {
        figures.good = link->udp_good.load();
        figures.late = link->udp_late.load();
        figures.lost = link->udp_lost.load();
        figures.udp_packets = link->udp_packets_recv.load();
        figures.udp_ping_avg_ms = static_cast<float>(link->udp_ping_ms.load());
    }
    return figures;
}

bool decrypt_stalled(const UdpHandleSlot& udp) {
    const auto handle = udp.get();
    return handle && handle->decrypt_stalled(clock::wall_ms_since_epoch());
}

bool udp_active_now(const UdpHandleSlot& udp) {
    return udp.with([](const auto& handle) {
        return handle && state::udp_active(*handle->stats(), clock::wall_ms_since_epoch());
    });
}

std::optional<std::vector<std::uint8_t>> position_info(const Guarded<state::ListenerPosition>& cell) {
    const state::ListenerPosition position = cell.get();
    if (!position.valid) return std::nullopt;
    return transport::position_info_bytes({position.x, position.y, position.z});
}

// Offers a packet to the UDP path without waiting; false when there is none or it refuses.
bool offer_to_udp(const UdpHandleSlot& udp, const transport::VoicePacket& packet) {
    return udp.with([&](const auto& handle) { return handle && handle->try_send(packet); });
}

enum class TunnelOutcome { queued, full, closed };

TunnelOutcome offer_to_tunnel(ControlQueue& queue, transport::VoicePacket packet) {
    if (queue.try_send(boost::system::error_code{}, transport::make_udp_tunnel_message(std::move(packet)))) {
        return TunnelOutcome::queued;
    }
    return queue.is_open() ? TunnelOutcome::full : TunnelOutcome::closed;
}

// The spurt's terminator goes where its voice went.
void send_terminator(VoiceSequence& sequence, const UdpHandleSlot& udp, ControlQueue& queue, std::uint8_t target) {
    transport::VoicePacket terminator = transport::VoiceAudio{
        .target = target, .session_id = 0, .seq_num = sequence.next(),
        .payload = transport::OpusPayload{{}, true}, .position_info = std::nullopt};
    // A fresh look at the UDP path; a lost terminator is not worth waiting for.
    if (udp_active_now(udp) && offer_to_udp(udp, terminator)) return;
    offer_to_tunnel(queue, std::move(terminator));
}

RunningCount& voice_senders() {
    static RunningCount count;
    return count;
}

void park_or_arm(asio::steady_timer& deadline, bool in_spurt) {
    if (in_spurt) {
        deadline.expires_after(spurt_silence);
    } else {
        deadline.expires_at(asio::steady_timer::time_point::max());
    }
}

}  // namespace

std::size_t running_voice_senders() { return voice_senders().now(); }

asio::awaitable<void> run_control_writer(std::shared_ptr<TlsStream> stream, std::shared_ptr<ControlQueue> queue,
                                         std::shared_ptr<state::BridgeStats> stats) {
    // The queue's senders learn that nobody writes any more, however the writer ends.
    const CloseOnExit closes_queue(queue);
    for (;;) {
        auto [ec, message] = co_await queue->async_receive(tuple_awaitable);
        if (ec) co_return;
        const auto frame = transport::encode_control_frame(message);
        auto [write_ec, written] = co_await asio::async_write(*stream, asio::buffer(frame), tuple_awaitable);
        if (write_ec == asio::error::operation_aborted) co_return;
        if (write_ec) {
            log::get(log::Target::mumble_client).warn("writer task: {}", write_ec.message());
            co_return;
        }
        if (limited_by_server(message)) stats->rate_limited_sent.fetch_add(1);
    }
}

asio::awaitable<void> run_keepalive(std::shared_ptr<ControlQueue> queue, std::shared_ptr<state::BridgeStats> stats,
                                    std::shared_ptr<UdpHandleSlot> udp) {
    Ticker ticker(co_await asio::this_coro::executor, keepalive_interval);
    if (!co_await ticker.tick()) co_return;  // the immediate first tick sends nothing
    while (co_await ticker.tick()) {
        if (!co_await queue_control(*queue, transport::make_ping_message(keepalive_figures(*stats, *udp)))) co_return;
        // At most once a tick (5 s): ask the server for its nonce when ours fell out of step.
        if (!decrypt_stalled(*udp)) continue;
        log::get(log::Target::mumble_client).info("UDP no descifra desde hace 5 s — pidiendo resync");
        if (!co_await queue_control(*queue, transport::make_crypt_resync_request())) co_return;
    }
}

asio::awaitable<void> run_voice_sender(std::shared_ptr<EncodedFrameChannel> frames, std::shared_ptr<VoiceSequence> sequence,
                                       std::shared_ptr<UdpHandleSlot> udp, std::shared_ptr<ControlQueue> queue,
                                       VoiceSenderCells cells) {
    const RunningCount::Presence running(voice_senders());
    // The encoder learns that its frames have no reader any more, however the sender ends.
    const CloseOnExit closes_frames(frames);
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    SpurtRoute spurt;
    PartyVoice party_voice;
    bool spurt_to_party = false;
    std::uint8_t spurt_target = own_channel_target;
    for (;;) {
        // Within a spurt, a fresh 120 ms for every wait: silence that long ends it. Between spurts
        // nothing is due, so the deadline is parked and an idle bridge sleeps. Both results are
        // looked at, so a frame that arrives as the deadline passes is still sent.
        park_or_arm(deadline, spurt.open());
        auto [order, ec, frame, timer_ec] =
            co_await asio::experimental::make_parallel_group(frames->async_receive(asio::deferred),
                                                             deadline.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (ec && !timer_ec) {
            if (spurt.end_spurt()) send_terminator(*sequence, *udp, *queue, spurt_target);
            continue;
        }
        if (ec) co_return;  // the encoder is gone

        // Talk to the party and talk around are two spurts: each ends where its voice went, so
        // that listeners of the one never wait for the frames that went to the other.
        const bool to_party = party_voice.active(cells.settings->get().party_talk, clock::Monotonic::now());
        if (to_party != spurt_to_party && spurt.end_spurt()) send_terminator(*sequence, *udp, *queue, spurt_target);
        spurt_to_party = to_party;
        spurt_target = static_cast<std::uint8_t>(to_party ? party_target : cells.target->current());
        transport::VoicePacket packet = transport::VoiceAudio{
            .target = spurt_target, .session_id = 0,
            .seq_num = sequence->next_after_lost(frame.lost_frames),
            .payload = transport::OpusPayload{std::move(frame.payload), false},
            .position_info = position_info(*cells.listener_position)};
        const auto route = spurt.for_frame([&] { return udp_active_now(*udp); });
        if (route != SpurtRoute::Route::udp || !offer_to_udp(*udp, packet)) {
            const TunnelOutcome outcome = offer_to_tunnel(*queue, std::move(packet));
            if (outcome == TunnelOutcome::closed) co_return;
            if (outcome == TunnelOutcome::full) {
                // Declared as lost by the encoder in a later frame.
                cells.lost_samples->fetch_add(samples_per_frame);
                continue;
            }
        }
        cells.stats->voice_packets_sent.fetch_add(1);
        if (const auto now = clock::wall_ms_since_epoch(); now != 0) cells.stats->last_sent_ms.store(now);
    }
}

}  // namespace orvin::mumble_client
