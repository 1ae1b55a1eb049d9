// Arbitrary bytes as a stream of control frames from a hostile server: whatever decodes goes
// through the session's message handling (roster, range and cell announcements, log lines) and
// into the channel tree and the moves of the spatial channels. The tables must keep their rules
// whatever the field values: ranges finite in (0, 10000], cells trimmed and never empty, and
// every log text printable; a tree told in loops must not hang the walks through it.
#include "common/log.hpp"
#include "common/printable.hpp"
#include "mumble_client/channel_mover.hpp"
#include "mumble_client/message_handling.hpp"
#include "mumble_client/server_view.hpp"
#include "transport/control_frame.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace {

using namespace orvin;

mumble_client::SessionTables fresh_tables() {
    return {std::make_shared<Guarded<std::map<std::uint32_t, std::string>>>(),
            std::make_shared<Guarded<std::map<std::string, float>>>(),
            std::make_shared<Guarded<std::map<std::string, std::string>>>()};
}

// Where the bridge would go and say it is, after each message.
void move(const transport::ControlMessage& message, mumble_client::ServerView& view, mumble_client::ChannelMover& mover,
          mumble_client::MessageBudget& budget) {
    view.note(message);
    if (const auto* denied = std::get_if<mumble_proto::PermissionDenied>(&message)) mover.on_denied(*denied, view);
    const auto now = clock::Monotonic::now();
    static_cast<void>(mover.step(view, std::string("Riverwood#0|0"), now, budget));
    if (const auto own = view.own_channel()) static_cast<void>(printable(view.path_of(*own)));
    static_cast<void>(view.users_below(mumble_client::root_channel));
}

void handle(const transport::ControlMessage& message, const mumble_client::SessionTables& tables) {
    if (const auto* user = std::get_if<mumble_proto::UserState>(&message)) {
        mumble_client::handle_user_state(*user, tables);
    } else if (const auto* removed = std::get_if<mumble_proto::UserRemove>(&message)) {
        mumble_client::handle_user_remove(*removed, tables);
    } else if (const auto* text = std::get_if<mumble_proto::TextMessage>(&message)) {
        mumble_client::handle_text_message(*text, tables);
    } else {
        mumble_client::log_server_message(message);
    }
}

bool is_trimmed_nonempty(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return !text.empty() && !space(text.front()) && !space(text.back());
}

void check_tables(const mumble_client::SessionTables& tables) {
    for (const auto& [name, range] : tables.source_ranges->get()) {
        if (!std::isfinite(range) || !(range > 0.0f) || range > 10000.0f) std::abort();
    }
    for (const auto& [name, cell] : tables.cell_table->get()) {
        if (!is_trimmed_nonempty(cell)) std::abort();
    }
    for (const auto& [session, name] : tables.roster->get()) {
        for (const char c : printable(name)) {
            if (c == '\n' || c == '\r' || c == '\x1b') std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every line is still formatted (the handling's own formatting runs) but goes nowhere.
    static const bool quiet = [] {
        log::init("trace", "never");
        for (auto target : {log::Target::mumble_client, log::Target::udp_voice}) log::records(target).sinks().clear();
        return true;
    }();
    static_cast<void>(quiet);
    const auto tables = fresh_tables();
    mumble_client::ServerView view;
    mumble_client::ChannelMover mover("Tessaland/Voice");
    mumble_client::MessageBudget budget(clock::Monotonic::now(), mumble_client::budget_burst);
    std::span<const std::uint8_t> stream(data, size);
    for (;;) {
        const auto decoded = transport::decode_control_frame(stream);
        if (!decoded || !decoded->has_value()) break;
        handle((*decoded)->message, tables);
        move((*decoded)->message, view, mover, budget);
        stream = stream.subspan((*decoded)->consumed);
    }
    check_tables(tables);
    return 0;
}
