/*
 * Turns what the server sends into entries of the shared session tables and into log lines. The
 * roster maps a session to its user's name, while ranges and cells are kept by name, so an
 * announcement counts only once the roster knows its sender. Text messages with a known prefix are
 * parsed and stored, or counted as refused; other texts are only logged. When a user leaves, the
 * entries under the session go first, then those under the name the roster gives up.
 */
#include "mumble_client/message_handling.hpp"

#include "common/log.hpp"
#include "common/printable.hpp"
#include "transport/control_messages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvin::mumble_client {
namespace {

constexpr std::string_view range_prefix = "SDR:";
constexpr std::string_view cell_prefix = "CELL:";

log::Logger logger() { return log::get(log::Target::mumble_client); }

// Compares by hand because std::isspace depends on the locale and is undefined for negative
// values, which the bytes of non-ASCII UTF-8 are where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// std::from_chars takes no leading plus, so one is dropped first: "+12.5" gives 12.5, "++12.5"
// nothing. The number must fill the whole text, so "12m" is refused, as is a value too large for a
// float. "inf" and "nan" do parse and are left to the caller to judge.
std::optional<float> parse_float(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Hands out a copy, so the caller can lock another table after the roster's lock is released.
std::optional<std::string> sender_name(const mumble_proto::TextMessage& message, const SessionTables& tables) {
    return tables.roster->with([&](const auto& roster) -> std::optional<std::string> {
        const auto it = roster.find(message.actor());
        if (it == roster.end()) return std::nullopt;
        return it->second;
    });
}

// A line about what a sender wrote, when its budget allows one (common/peer_lines.hpp).
void tell_text(const mumble_proto::TextMessage& message, const SessionTables& tables, std::string_view what) {
    // The first text from a session creates its entry, which handle_user_remove erases. Only the
    // count is fetched under the lock; the line is written after it.
    const auto told = tables.text_lines->with(
        [&](std::map<std::uint32_t, PeerLines>& lines) { return lines[message.actor()].note(clock::Monotonic::now()); });
    if (!told) return;
    logger().info("{}: actor={} msg=\"{}\" ({} from this sender since the last line)", what, message.actor(),
                  printable(message.message()), *told);
}

// An announcement that does not parse: a fault of the sender's client, counted and told.
void refuse_announcement(const mumble_proto::TextMessage& message, const SessionTables& tables) {
    // The count by session ends when the user leaves, while the total keeps what was refused
    // before.
    tables.refused_announcements->with([&](state::RefusedAnnouncements& refused) {
        ++refused.by_session[message.actor()];
        ++refused.total;
    });
    tell_text(message, tables, "refused announcement");
}

}  // namespace

SessionTables session_tables(const state::BridgeState& state) {
    SessionTables tables{state.roster, state.source_ranges, state.cell_table, state.listener_choices};
    tables.refused_announcements = state.refused_announcements;
    return tables;
}

// The result points into the caller's text and must not outlive it; a text of blanks alone comes
// back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_range_announcement(std::string_view text) { return text.starts_with(range_prefix); }

bool is_cell_announcement(std::string_view text) { return text.starts_with(cell_prefix); }

// "SDR: 1500" leaves " 1500", trimmed to "1500" and read as 1500, which accepted_voice_range then
// takes or turns down. A missing prefix and a bad number both give nothing, so handle_text_message
// tests the prefix first to tell them apart.
std::optional<float> parse_range_announcement(std::string_view text) {
    if (!is_range_announcement(text)) return std::nullopt;
    const auto value = parse_float(trim(text.substr(range_prefix.size())));
    return value ? state::accepted_voice_range(*value) : std::nullopt;
}

// Only the ends are trimmed: "CELL: a b " gives "a b". A prefix followed by nothing but blanks
// counts as malformed.
std::optional<std::string> parse_cell_announcement(std::string_view text) {
    if (!is_cell_announcement(text)) return std::nullopt;
    const std::string_view cell = trim(text.substr(cell_prefix.size()));
    if (cell.empty()) return std::nullopt;
    return std::string(cell);
}

void handle_user_state(const mumble_proto::UserState& state, const SessionTables& tables) {
    // An update without a name changes nothing the bridge keeps.
    if (!state.has_name()) return;
    logger().info("user: session={} name=\"{}\" channel={}", state.session(), printable(state.name()),
                  state.channel_id());
    tables.roster->with([&](auto& roster) { roster[state.session()] = state.name(); });
}

void handle_user_remove(const mumble_proto::UserRemove& remove, const SessionTables& tables) {
    logger().info("user left: session={}", remove.session());
    // These two are kept by session, so they are cleared before the name is looked up, even for a
    // session that the roster does not hold.
    tables.text_lines->with([&](auto& lines) { lines.erase(remove.session()); });
    tables.refused_announcements->with([&](auto& refused) { refused.by_session.erase(remove.session()); });
    // Taken out of the roster in one locked step, because the name is the only key to the user's
    // range and cell below. It is moved out before the erase destroys the entry.
    const auto name = tables.roster->with([&](auto& roster) -> std::optional<std::string> {
        const auto it = roster.find(remove.session());
        if (it == roster.end()) return std::nullopt;
        auto removed = std::move(it->second);
        roster.erase(it);
        return removed;
    });
    if (!name) return;
    // What the user announced leaves with the user; one lock at a time.
    tables.source_ranges->with([&](auto& ranges) { ranges.erase(*name); });
    tables.cell_table->with([&](auto& cells) { cells.erase(*name); });
}

void handle_text_message(const mumble_proto::TextMessage& message, const SessionTables& tables) {
    const std::string& text = message.message();
    if (is_range_announcement(text)) {
        const auto range = parse_range_announcement(text);
        // Parsed before the sender is looked up, so a malformed announcement is counted even from
        // a session without a name; a valid one from such a session is dropped silently.
        if (!range) return refuse_announcement(message, tables);
        const auto name = sender_name(message, tables);
        if (!name) return;
        // A newer announcement replaces the older one, so repeats of the same value change
        // nothing.
        tables.source_ranges->with([&](auto& ranges) { ranges[*name] = *range; });
        return;
    }
    if (is_cell_announcement(text)) {
        const auto cell = parse_cell_announcement(text);
        if (!cell) return refuse_announcement(message, tables);
        const auto name = sender_name(message, tables);
        if (!name) return;
        tables.cell_table->with([&](auto& cells) { cells[*name] = *cell; });
        return;
    }
    tell_text(message, tables, "text");
}

void log_server_message(const transport::ControlMessage& message) {
    if (const auto* sync = std::get_if<mumble_proto::ServerSync>(&message)) {
        logger().info("✓ ServerSync — session={} welcome=\"{}\"", sync->session(),
                      printable(sync->welcome_text()));
    } else if (const auto* channel = std::get_if<mumble_proto::ChannelState>(&message)) {
        // A channel update without a name ends in this branch and logs nothing, not even the debug
        // line below.
        if (channel->has_name()) {
            logger().info("channel: id={} name=\"{}\"", channel->channel_id(), printable(channel->name()));
        }
    } else if (const auto* codec = std::get_if<mumble_proto::CodecVersion>(&message)) {
        // The level is checked first because the description would otherwise be built for each
        // such message, even with debug output off.
        logger().info("codec: alpha={} beta={} opus={}", codec->alpha(), codec->beta(), codec->opus());
    } else if (logger().enabled(spdlog::level::debug)) {
        logger().debug("other packet: {}", printable(transport::describe_control_message(message)));
    }
}

}  // namespace orvin::mumble_client
