#include "mumble_client/session.hpp"

#include "common/blocking_work.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/printable.hpp"
#include "local/voice_prefs.hpp"
#include "mumble_client/control_reader.hpp"
#include "mumble_client/outbound_tasks.hpp"
#include "mumble_client/spatial_presence.hpp"
#include "mumble_client/task_handle.hpp"
#include "mumble_client/tls_connection.hpp"
#include "transport/control_messages.hpp"
#include "transport/loss_estimate.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <vector>

namespace orvin::mumble_client {
namespace asio = boost::asio;
namespace {

// With this token an operation returns its error code as a value instead of throwing, so a closed
// queue or a failed write is handled where it occurs.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds alive_interval{30};

log::Logger logger() { return log::get(log::Target::mumble_client); }

// Writes one frame directly, past the control queue. That is allowed only before
// run_control_writer is spawned, because two overlapping async_write calls on one stream would mix
// their bytes. The encoded frame is a local of the coroutine and so stays valid until the write
// completes.
asio::awaitable<Result<void>> send_now(TlsStream& stream, const transport::ControlMessage& message, const char* failure) {
    const auto frame = transport::encode_control_frame(message);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame), tuple_awaitable);
    if (ec) co_return Error(failure, Error(ec.message()));
    co_return Result<void>{};
}

// Either part can be empty: without capture no voice sender is spawned, and without a mixer the
// voice receiver is built with a null one.
struct AudioStarted {
    std::optional<CaptureStart> capture;
    std::shared_ptr<state::MixerStatus> mixer;
};

// Steps 1 and 2 of the audio start: each may fail without ending the connection.
AudioStarted start_audio(SessionAudio& audio, const SessionCells& cells) {
    AudioStarted started;
    if (auto capture = audio.start_capture()) {
        started.capture = std::move(*capture);
        cells.stats->capture_ok.set(true);
    } else {
        cells.stats->capture_ok.set(false);
        logger().warn("capture init failed: {} (mic disabled)", capture.error().message());
    }
    if (auto mixer = audio.start_playback()) {
        started.mixer = std::move(*mixer);
        cells.stats->playback_ok.set(true);
        cells.playback_error->set(std::nullopt);
    } else {
        logger().warn("playback init failed: {} (audio disabled)", mixer.error().message());
        cells.stats->playback_ok.set(false);
        cells.playback_error->set(mixer.error().message());
    }
    return started;
}

// The devices the player chose last time, reopened by name. The control is copied out of its
// cell first: opening a device can take a while, and the diagnostics and the audio callbacks
// must not wait for it.
void restore_saved_devices(const SessionCells& cells) {
    const local::VoicePrefs prefs = local::load_prefs();
    if (const auto control = cells.capture_control->get(); prefs.input && control) {
        if (auto switched = control->switch_device(prefs.input); !switched) {
            logger().warn("no se pudo restaurar mic '{}': {}", printable(*prefs.input),
                          switched.error().message());
        }
    }
    if (const auto control = cells.playback_control->get(); prefs.output && control) {
        if (auto switched = control->switch_device(prefs.output); !switched) {
            logger().warn("no se pudo restaurar salida '{}': {}", printable(*prefs.output),
                          switched.error().message());
        }
    }
}

// There is no length check: bytes must fit the block, and the callers test for exactly 16 bytes
// first. A longer string would write past the end.
transport::Block128 block_of(const std::string& bytes) {
    transport::Block128 block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

// Everything one connection owns while its receive loop runs.
class Connection {
public:
    Connection(const SessionCells& cells, TlsConnection tls, std::unique_ptr<VoiceReceiver> receiver,
               asio::strand<asio::any_io_executor> strand, std::shared_ptr<ControlQueue> queue,
               std::shared_ptr<SpatialPresence> presence)
        : cells_(cells),
          tls_(std::move(tls)),
          receiver_(std::move(receiver)),
          strand_(std::move(strand)),
          queue_(std::move(queue)),
          presence_(std::move(presence)),
          inbox_(std::make_shared<Inbox>(strand_, inbox_capacity)),
          read_credit_(std::make_shared<ReadCredit>(strand_, 1)),
          udp_(std::make_shared<UdpHandleSlot>()) {}

    // Ends with success at a clean close, with an error at a read error or a Reject.
    asio::awaitable<Result<void>> receive_loop();
    // Closes the UDP path, the inbox and the TCP connection; the stream's tasks then end.
    void close();

    // These hand out shared ownership, so a task that outlasts the Connection still holds valid
    // objects.
    std::shared_ptr<TlsStream> stream() const { return tls_.stream; }
    std::shared_ptr<Inbox> inbox() const { return inbox_; }
    std::shared_ptr<ReadCredit> read_credit() const { return read_credit_; }
    std::shared_ptr<UdpHandleSlot> udp_slot() const { return udp_; }

private:
    asio::awaitable<void> handle_crypt_setup(const mumble_proto::CryptSetup& setup);
    void handle_server_ping(const mumble_proto::Ping& ping);
    bool handle_crypt_resync(const mumble_proto::CryptSetup& setup);
    void handle_voice(const transport::VoicePacket& packet);
    void note_alive();

    const SessionCells& cells_;
    TlsConnection tls_;
    std::unique_ptr<VoiceReceiver> receiver_;
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<ControlQueue> queue_;
    std::shared_ptr<SpatialPresence> presence_;
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<ReadCredit> read_credit_;
    std::shared_ptr<UdpHandleSlot> udp_;
    std::uint64_t packets_read_ = 0;
    clock::Monotonic::time_point alive_mark_ = clock::Monotonic::now();
    transport::LossEstimate loss_;
};

void Connection::note_alive() {
    ++packets_read_;
    const auto now = clock::Monotonic::now();
    if (now - alive_mark_ >= alive_interval) {
        logger().info("alive — {} control packets read, conexión activa", packets_read_);
        alive_mark_ = now;
    }
}

void Connection::handle_voice(const transport::VoicePacket& packet) {
    const auto* audio = std::get_if<transport::VoiceAudio>(&packet);
    if (audio == nullptr) return;  // a voice ping through the tunnel is not voice
    cells_.stats->voice_packets_recv.fetch_add(1);
    if (const auto now = clock::wall_ms_since_epoch(); now != 0) cells_.stats->last_recv_ms.store(now);
    const ReceivedVoice kind = received_voice_kind(audio->target);
    // Our own voice, which the bridge never asks the server for, is not played.
    if (kind != ReceivedVoice::echo) receiver_->receive_voice(*audio, kind);
}

// The server answers each keep-alive Ping with its count of the datagrams it had from us; with
// ours of the datagrams we had from it, that sets the loss the encoder's redundancy is made for.
// Without a UDP path nothing is lost on the way: voice goes through the tunnel.
void Connection::handle_server_ping(const mumble_proto::Ping& ping) {
    const auto udp = udp_->get();
    if (!udp) return;
    const state::UdpLinkStats& ours = *udp->stats();
    loss_.report({ping.good(), ping.late(), ping.lost()},
                 {ours.udp_good.load(), ours.udp_late.load(), ours.udp_lost.load()});
    cells_.stats->expected_loss_percent.store(loss_.expected_percent());
}

// With a UDP path open, a CryptSetup without key and client nonce resyncs its nonces: the
// server's nonce alone replaces our decrypting nonce, and an empty one asks for our encrypting
// nonce. True when the message was one of these.
bool Connection::handle_crypt_resync(const mumble_proto::CryptSetup& setup) {
    const auto udp = udp_->get();
    if (!udp || !setup.key().empty() || !setup.client_nonce().empty()) return false;
    if (setup.server_nonce().size() == 16) {
        udp->set_decrypt_nonce(block_of(setup.server_nonce()));
        logger().info("CryptSetup resync: nonce del servidor recibido");
        return true;
    }
    if (!setup.server_nonce().empty()) return false;
    // The answer waits for nobody: a full queue loses it, and the server asks again.
    queue_->try_send(boost::system::error_code{}, transport::make_crypt_client_nonce_message(udp->encrypt_nonce()));
    logger().info("CryptSetup resync: el servidor pidió nuestro nonce");
    return true;
}

asio::awaitable<void> Connection::handle_crypt_setup(const mumble_proto::CryptSetup& setup) {
    if (handle_crypt_resync(setup)) co_return;
    const auto& key = setup.key();
    const auto& client_nonce = setup.client_nonce();
    const auto& server_nonce = setup.server_nonce();
    if (key.size() != 16 || client_nonce.size() != 16 || server_nonce.size() != 16) {
        logger().info("CryptSetup sin llaves completas (key={} cn={} sn={}) — se queda en túnel TCP",
                      key.size(), client_nonce.size(), server_nonce.size());
        co_return;
    }
    if (udp_->get()) {
        logger().info("CryptSetup adicional (resync) — ignorado");
        co_return;
    }
    transport::VoiceSink sink = [inbox = inbox_](transport::ArrivingVoice voice) {
        auto* packet = std::get_if<transport::VoicePacket>(&voice);
        return deliver(*inbox, packet ? InboundEvent(UdpVoice{std::move(*packet)})
                                      : InboundEvent(std::get<transport::UnreadableVoice>(voice)));
    };
    const asio::ip::udp::endpoint server(tls_.server_address.address(), tls_.server_address.port());
    auto opened = transport::open_udp_voice(strand_.get_inner_executor(), server, block_of(key), block_of(client_nonce),
                                            block_of(server_nonce), std::move(sink));
    if (!opened) {
        logger().warn("no se pudo abrir UDP ({}); la voz sigue por el túnel TCP", opened.error().chain_text());
        co_return;
    }
    cells_.stats->udp_link.set((*opened)->stats());
    udp_->set(std::move(*opened));
}

asio::awaitable<Result<void>> Connection::receive_loop() {
    for (;;) {
        auto [ec, event] = co_await inbox_->async_receive(tuple_awaitable);
        if (ec) co_return Error("stream read: " + ec.message());
        if (auto* ended = std::get_if<StreamEnded>(&event)) {
            if (!ended->error) {
                logger().warn("connection closed normally — read {} packets total", packets_read_);
                co_return Result<void>{};
            }
            logger().error("stream read FAILED after {} packets: {}", packets_read_,
                           ended->error->message());
            co_return Error("stream read: " + ended->error->message());
        }
        if (auto* udp = std::get_if<UdpVoice>(&event)) {
            note_alive();
            handle_voice(udp->packet);
            continue;
        }
        if (const auto* unreadable = std::get_if<transport::UnreadableVoice>(&event)) {
            receiver_->note_unreadable_voice(unreadable->session_id);
            continue;
        }
        read_credit_->try_receive([](boost::system::error_code) {});
        const auto& message = std::get<transport::ControlMessage>(event);
        note_alive();
        presence_->on_message(message, clock::Monotonic::now());
        if (const auto* voice = std::get_if<transport::VoicePacket>(&message)) {
            handle_voice(*voice);
        } else if (const auto* reject = std::get_if<mumble_proto::Reject>(&message)) {
            co_return Error("server rejected: " + std::string(transport::reject_type_name(*reject)) + " " +
                            printable(reject->reason()));
        } else if (const auto* user = std::get_if<mumble_proto::UserState>(&message)) {
            handle_user_state(*user, cells_.tables);
        } else if (const auto* removed = std::get_if<mumble_proto::UserRemove>(&message)) {
            handle_user_remove(*removed, cells_.tables);
            receiver_->forget_speaker(removed->session());
        } else if (const auto* text = std::get_if<mumble_proto::TextMessage>(&message)) {
            handle_text_message(*text, cells_.tables);
        } else if (const auto* setup = std::get_if<mumble_proto::CryptSetup>(&message)) {
            co_await handle_crypt_setup(*setup);
        } else if (const auto* ping = std::get_if<mumble_proto::Ping>(&message)) {
            handle_server_ping(*ping);
        } else {
            log_server_message(message);
        }
    }
}

void Connection::close() {
    if (auto handle = udp_->get()) handle->close();
    inbox_->close();
    read_credit_->close();
    // The socket belongs to the connection's strand, where the reader and the writer use it.
    asio::post(strand_, [stream = tls_.stream] {
        // The handler owns a share of the stream because the Connection may be destroyed before it
        // runs. An error from closing changes nothing at this point.
        boost::system::error_code ignored;
        stream->lowest_layer().close(ignored);
    });
}

// However a connection ends, also at a stop request that ends it at a wait: every task of the
// connection is stopped, every queue it owns is closed, and it is no longer reported as connected.
class ConnectionEnd {
public:
    ConnectionEnd(const SessionCells& cells, Connection& connection, std::shared_ptr<ControlQueue> queue,
                  std::shared_ptr<EncodedFrameChannel> frames)
        : cells_(cells), connection_(connection), queue_(std::move(queue)), frames_(std::move(frames)) {}
    ~ConnectionEnd() {
        for (const TaskHandle& task : tasks_) task.abort();
        queue_->close();
        if (frames_) frames_->close();
        connection_.close();
        cells_.stats->mumble_connected.set(false);
        cells_.voice_channel->with([](auto& status) {
            status.channel.reset();
            status.spatial = false;
        });
    }
    ConnectionEnd(const ConnectionEnd&) = delete;
    ConnectionEnd& operator=(const ConnectionEnd&) = delete;

    void own(TaskHandle task) { tasks_.push_back(std::move(task)); }

private:
    const SessionCells& cells_;
    Connection& connection_;
    std::shared_ptr<ControlQueue> queue_;
    std::shared_ptr<EncodedFrameChannel> frames_;
    std::vector<TaskHandle> tasks_;
};

// After login: audio, tasks, and the receive loop until the connection ends.
asio::awaitable<Result<void>> run_connected(const SessionConfig& config, const SessionCells& cells, SessionAudio& audio,
                                            TlsConnection tls, asio::strand<asio::any_io_executor> strand) {
    // Users are announced afresh at every login; names from an earlier connection are stale.
    cells.tables.roster->set({});
    AudioStarted started = co_await run_blocking(config.blocking, [&] { return start_audio(audio, cells); });
    auto queue = std::make_shared<ControlQueue>(strand, control_queue_capacity);
    auto voice_target = std::make_shared<OutgoingVoiceTarget>();
    auto presence = std::make_shared<SpatialPresence>(
        config.parent_channel, PresenceCells{cells.listener_position, cells.own_cell, cells.voice_range, cells.voice_channel,
                                              cells.tables.roster, cells.tables.listener_choices,
                                              cells.tables.cell_table, cells.stats},
        queue, voice_target, clock::Monotonic::now());
    Connection connection(cells, std::move(tls), audio.new_voice_receiver(started.mixer, strand), strand, queue,
                          presence);
    ConnectionEnd end(cells, connection, queue, started.capture ? started.capture->frames : nullptr);
    // A new connection's voice is made for the least loss until it has measured its own.
    cells.stats->expected_loss_percent.store(transport::least_expected_loss);
    if (started.capture && started.capture->encoder) end.own(std::move(*started.capture->encoder));
    cells.stats->mumble_connected.set(true);
    co_await run_blocking(config.blocking, [&] { restore_saved_devices(cells); });
    cells.stats->mixer.set(started.mixer);

    const auto executor = strand.get_inner_executor();
    auto own_strand = [&] { return asio::make_strand(executor); };
    end.own(TaskHandle::spawn(strand, run_control_reader(connection.stream(), connection.inbox(), connection.read_credit())));
    end.own(TaskHandle::spawn(strand, run_control_writer(connection.stream(), queue, cells.stats)));
    // On the connection's strand, beside the receive loop that hands it the server's messages.
    end.own(TaskHandle::spawn(strand, run_spatial_presence(presence, queue)));
    if (started.capture) {
        end.own(TaskHandle::spawn(
            own_strand(), run_voice_sender(started.capture->frames, std::make_shared<VoiceSequence>(), connection.udp_slot(),
                                           queue,
                                           {cells.listener_position, cells.stats, started.capture->lost_samples, voice_target,
                                            cells.settings})));
        logger().info("mic capture task started");
    }
    end.own(TaskHandle::spawn(own_strand(), run_keepalive(queue, cells.stats, connection.udp_slot())));

    // On the connection's strand, where the voice receiver also runs its own waits.
    co_return co_await asio::co_spawn(strand, connection.receive_loop(), asio::use_awaitable);
}

}  // namespace

SessionCells session_cells(const state::BridgeState& state) {
    return SessionCells{state.stats,
                        state.capture_control,
                        state.playback_control,
                        state.playback_error,
                        state.listener_position,
                        state.voice_range,
                        state.own_cell,
                        state.voice_channel,
                        state.settings,
                        session_tables(state)};
}

asio::awaitable<Result<void>> run_session(const SessionConfig& config, const SessionCells& cells, SessionAudio& audio) {
    logger().info("connecting to {}:{} as {}", config.host, config.port, config.username);
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto tls = co_await open_tls_connection(strand, config.host, config.port, config.expected_sha256, config.identity);
    if (!tls) co_return tls.error();

    if (auto sent = co_await send_now(*tls->stream, transport::make_version_message(), "send Version"); !sent) {
        co_return sent.error();
    }
    if (auto sent = co_await send_now(*tls->stream, transport::make_authenticate_message(config.username),
                                      "send Authenticate");
        !sent) {
        co_return sent.error();
    }
    logger().info("Authenticate sent, awaiting ServerSync");

    co_return co_await run_connected(config, cells, audio, std::move(*tls), strand);
}

asio::awaitable<void> run_reconnect_loop(SessionConfig config, SessionCells cells, std::shared_ptr<SessionAudio> audio) {
    // A stop request ends the session at its next wait; this loop looks for it after each session
    // and each pause instead of failing at them.
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    for (;;) {
        auto [failure, result] = co_await asio::co_spawn(executor, run_session(config, cells, *audio), tuple_awaitable);
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
        // A fault nobody foresaw ends this session only; voice comes back with the next one.
        if (failure) result = Error("the session failed unexpectedly", Error(exception_text(failure)));
        if (result) {
            logger().info("disconnected normally, retry in 5s");
        } else {
            logger().warn("error: {} — retry in 5s", result.error().chain_text());
        }
        pause.expires_after(reconnect_delay);
        auto [ec] = co_await pause.async_wait(tuple_awaitable);
        if (ec) break;
    }
    logger().info("disconnected: the bridge is stopping");
}

}  // namespace orvin::mumble_client
