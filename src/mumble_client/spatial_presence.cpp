/*
 * Turns the player's position, cell and voice range into a channel to sit in, two voice targets
 * and announcements to others. A server message goes into the view first and may then trigger
 * update; the timer task calls the same update, so both take the steps in one order: choose the
 * square, move, aim the voice, announce, publish. square_ and square_cell_ are refreshed near the
 * start of update and read by the later steps. Nothing here locks the view, the budget or the
 * square, so on_message and update must not run at the same time.
 */
#include "mumble_client/spatial_presence.hpp"

#include "common/log.hpp"
#include "common/printable.hpp"
#include "mumble_client/message_handling.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace orvin::mumble_client {
namespace asio = boost::asio;

// Members are initialised in the order the class declares them, so waits_before_ can read the
// counter through cells_, which by then holds the moved argument. Declared the other way round, it
// would read an unset pointer.
SpatialPresence::SpatialPresence(std::string parent_path, PresenceCells cells, std::shared_ptr<ControlQueue> queue,
                                 std::shared_ptr<OutgoingVoiceTarget> outgoing, clock::Monotonic::time_point now)
    : mover_(std::move(parent_path)),
      budget_(now),
      cells_(std::move(cells)),
      queue_(std::move(queue)),
      outgoing_(std::move(outgoing)),
      announcements_(now),
      waits_before_(cells_.stats->rate_limited_waited.load()) {}

void SpatialPresence::on_message(const transport::ControlMessage& message, clock::Monotonic::time_point now) {
    // The view takes the message first, because the handlers below look up channels in it and must
    // see the state after this message.
    view_.note(message);
    if (const auto* user = std::get_if<mumble_proto::UserState>(&message)) note_cell(*user);
    if (const auto* left = std::get_if<mumble_proto::UserRemove>(&message)) announcements_.forget(left->session());
    if (const auto* denied = std::get_if<mumble_proto::PermissionDenied>(&message)) mover_.on_denied(*denied, view_);
    const bool about_presence = std::holds_alternative<mumble_proto::ServerSync>(message) ||
                                std::holds_alternative<mumble_proto::ChannelState>(message) ||
                                std::holds_alternative<mumble_proto::ChannelRemove>(message) ||
                                std::holds_alternative<mumble_proto::UserState>(message) ||
                                std::holds_alternative<mumble_proto::UserRemove>(message) ||
                                std::holds_alternative<mumble_proto::PermissionDenied>(message);
    if (about_presence) update(now);
}

void SpatialPresence::update(clock::Monotonic::time_point now) {
    if (!view_.synced()) return;
    const auto square = square_channel();
    const std::uint64_t voice_sent = cells_.stats->voice_packets_sent.load();
    // Any change of the packet counter since the last update counts as talking: 40 seen and 52 now
    // is talk, 52 again on the next update is silence.
    mover_.note_talking(std::exchange(voice_sent_seen_, voice_sent) != voice_sent);
    if (auto move = mover_.step(view_, square, now, budget_)) {
        add_context(*move);
        send(std::move(*move));
    }
    // A refusal empties the reach, which sends positional voice back to our own channel in
    // aim_positional_voice.
    const auto reach = mover_.refusal() ? std::vector<std::uint32_t>{} : channels_in_reach();
    const Audience hearers = audience(reach);
    aim_positional_voice(reach);
    aim_party_voice();
    for (auto& message : announcements_.due(hearers, own_announcement(), now, budget_)) send(std::move(message));
    publish_status();
    publish_waits();
}

void SpatialPresence::add_context(transport::ControlMessage& move) {
    auto* join = std::get_if<mumble_proto::UserState>(&move);
    if (join == nullptr) return;  // a new channel: murmurd moves us in, the context follows alone
    const OwnAnnouncement own = own_announcement();
    if (const auto context = announcements_.context_due(own)) {
        join->set_plugin_context(*context);
        announcements_.context_sent(own);
    }
}

void SpatialPresence::note_cell(const mumble_proto::UserState& user) {
    if (!user.has_channel_id() || user.session() == view_.own_session()) return;
    const auto parent = mover_.parent(view_);
    if (!parent) return;
    const auto name = view_.child_name(*parent, user.channel_id());
    const auto cell = name ? cell_of_square_channel(*name) : std::nullopt;
    if (!cell) return;
    // The roster learns a new user's name after us, from this same message.
    const auto player = user.has_name() ? std::optional(user.name()) : cells_.roster->with([&](const auto& roster) {
        const auto found = roster.find(user.session());
        return found != roster.end() ? std::optional(found->second) : std::nullopt;
    });
    // Keyed by player name, not session, so a reconnect under the same name overwrites the old
    // entry. A move to a channel that names no cell has returned above and leaves the last known
    // cell in place.
    if (player) cells_.cell_table->with([&](auto& cells) { cells[*player] = *cell; });
}

void SpatialPresence::publish_waits() {
    // The sum is stored, not added, so repeated calls do not count a wait twice: with 5 from
    // earlier connections, 2 waits publish 7 and a third publishes 8.
    cells_.stats->rate_limited_waited.store(waits_before_ + budget_.waited());
    const auto longest = static_cast<std::uint64_t>(budget_.longest_wait().count());
    if (longest > cells_.stats->rate_limited_longest_wait_ms.load()) cells_.stats->rate_limited_longest_wait_ms.store(longest);
}

Audience SpatialPresence::audience(const std::vector<std::uint32_t>& reach) const {
    // With a square, only its neighbourhood hears us: nobody yet while no channel is there.
    if (square_ && !mover_.refusal()) return {view_.users_in({reach.begin(), reach.end()}), std::nullopt};
    const std::uint32_t channel = view_.own_channel().value_or(root_channel);
    return {view_.users_below(channel), channel};
}

OwnAnnouncement SpatialPresence::own_announcement() const {
    const bool spatial = square_.has_value() && !mover_.refusal();
    // The last value is true while spatial channels apply but we are not in our square's channel,
    // for instance during a move or before that channel exists.
    return {cells_.voice_range->get(), cells_.own_cell->get(), cells_.listener_position->get().valid, spatial,
            spatial && !in_square_channel()};
}

bool SpatialPresence::in_square_channel() const {
    const auto own = view_.own_channel();
    const auto parent = mover_.parent(view_);
    // own is tested before the comparison: a square without a channel gives an empty optional, and
    // two empty ones would compare equal and claim that we are in the square.
    return own && square_ && parent && view_.child_named(*parent, square_channel_name(square_cell_, *square_)) == own;
}

std::vector<std::uint32_t> SpatialPresence::channels_in_reach() const {
    const auto parent = mover_.parent(view_);
    if (!square_ || !parent) return {};
    const state::ListenerPosition position = cells_.listener_position->get();
    const float reach = cells_.voice_range->get() + square_hysteresis;
    std::vector<std::uint32_t> channels;
    for (const GridSquare& square : squares_within(position.x, position.y, reach)) {
        if (const auto channel = view_.child_named(*parent, square_channel_name(square_cell_, square))) {
            channels.push_back(*channel);
        }
    }
    return channels;
}

// The target follows the squares' channels as they come and go, also while we move between two
// of them, so that the listeners around hear us on the way.
void SpatialPresence::aim_positional_voice(std::vector<std::uint32_t> channels) {
    // The list is empty without a square, after a refusal, or while no square in reach has a
    // channel. The positional target would then have nothing to name.
    if (channels.empty()) {
        outgoing_->use(own_channel_target);
        return;
    }
    const VoiceTarget target{positional_target, std::move(channels), {}};
    // update gives a message only when the channels differ from the last registration. When the
    // queue refuses it, the registry forgets the target so that the next update tries again, and
    // voice goes to our own channel meanwhile.
    if (auto registration = targets_.update(target); registration && !send(std::move(*registration))) {
        targets_.forget(target.id);
        outgoing_->use(own_channel_target);
        return;
    }
    outgoing_->use(positional_target);
}

void SpatialPresence::aim_party_voice() {
    const auto members = cells_.listener_choices->with([](const state::ListenerChoices& c) { return c.party; });
    const auto own = view_.own_session();
    std::vector<std::uint32_t> sessions;
    // The map runs in session order, so the same members give the same list each time. VoiceTarget
    // compares its lists in order, and a shuffled one would be registered again.
    cells_.roster->with([&](const std::map<std::uint32_t, std::string>& roster) {
        for (const auto& [session, name] : roster) {
            if (session != own && std::find(members.begin(), members.end(), name) != members.end()) sessions.push_back(session);
        }
    });
    const VoiceTarget target{party_target, {}, std::move(sessions)};
    // An empty party is registered too, once, which replaces the members registered before.
    if (auto registration = targets_.update(target); registration && !send(std::move(*registration))) {
        targets_.forget(target.id);
    }
}

std::optional<std::string> SpatialPresence::square_channel() {
    const state::ListenerPosition position = cells_.listener_position->get();
    const std::string cell(trim(cells_.own_cell->get()));
    // Without a usable cell or position the square is dropped, so the next one is chosen afresh,
    // with no hysteresis from where the player was.
    if (cell.empty() || cell == state::unknown_cell || !position.valid) {
        square_.reset();
        return std::nullopt;
    }
    // A new cell has a grid of its own: the hysteresis of the last one does not hold there.
    if (cell != square_cell_) square_.reset();
    square_cell_ = cell;
    square_ = square_after_move(square_, position.x, position.y);
    return square_channel_name(cell, *square_);
}

bool SpatialPresence::send(transport::ControlMessage message) {
    // Nothing here waits: what finds the queue full is sent again when it is still due.
    return queue_->try_send(boost::system::error_code{}, std::move(message));
}

void SpatialPresence::publish_status() {
    const auto own = view_.own_channel();
    state::VoiceChannelStatus status;
    if (own) status.channel = view_.path_of(*own);
    status.spatial = in_square_channel();
    status.spatial_refusal = mover_.refusal();
    const auto before = cells_.voice_channel->get();
    // A refusal is kept across connections, so that it is logged once; a connection that gets
    // into its square's channel clears it.
    if (!status.spatial_refusal && !status.spatial) status.spatial_refusal = before.spatial_refusal;
    // An unchanged status is not set again, and the warning below needs a refusal that differs
    // from the one already published.
    if (status == before) return;
    if (status.spatial_refusal != before.spatial_refusal && status.spatial_refusal) {
        log::get(log::Target::mumble_client)
            .warn("spatial channels off: {}. Voice stays in \"{}\", where everyone hears everyone as "
                  "before",
                  printable(*status.spatial_refusal), printable(status.channel.value_or("?")));
    }
    cells_.voice_channel->set(std::move(status));
}

asio::awaitable<void> run_spatial_presence(std::shared_ptr<SpatialPresence> presence,
                                           std::shared_ptr<ControlQueue> queue) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (queue->is_open()) {
        // On whole ticks of the clock, so that bridges on one machine look at the same moments:
        // two players reaching an empty square together then race for its channel, as on a server
        // two players do now and then, and a test sees it happen.
        const auto since_epoch = clock::Monotonic::now().time_since_epoch();
        // Integer division drops the part of a tick already gone: at 1130 ms, 1130 / 250 is 4, and
        // (4 + 1) * 250 gives 1250 ms. At exactly 1250 ms the result is 1500 ms, so the expiry is
        // later than the moment read, and ticks missed during a slow update are skipped.
        timer.expires_at(clock::Monotonic::time_point((since_epoch / presence_tick + 1) * presence_tick));
        auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // Cancelling the wait arrives as an error code, not an exception, and ends the task
        // without another update.
        if (ec) co_return;
        presence->update(clock::Monotonic::now());
    }
}

}  // namespace orvin::mumble_client
