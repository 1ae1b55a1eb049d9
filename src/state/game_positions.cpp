/*
 * Translates the position source to and from its spelling and judges a game report's age against
 * the now its caller passes in.
 */
#include "state/game_positions.hpp"

namespace orvin::state {

std::string_view position_source_name(PositionSource source) {
    return source == PositionSource::game ? "game" : "speaker";
}

std::optional<PositionSource> position_source_named(std::string_view name) {
    if (name == "game") return PositionSource::game;
    if (name == "speaker") return PositionSource::speaker;
    return std::nullopt;
}

// The pointer is borrowed from positions.report, so it holds only while the caller keeps that
// report alive. At an age of exactly 2 s the report is already stale.
const GameReport* fresh_report(const GamePositions& positions, clock::Monotonic::time_point now) {
    if (!positions.report || now - positions.report->received >= game_report_lifetime) return nullptr;
    return positions.report.get();
}

bool game_in_use(const GamePositions& positions, clock::Monotonic::time_point now) {
    return positions.source == PositionSource::game && fresh_report(positions, now) != nullptr;
}

}  // namespace orvin::state
