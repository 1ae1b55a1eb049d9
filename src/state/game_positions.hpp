#pragma once
// Where the game says the characters its player can see stand, and whether the listener hears
// positional voices from there or from what each speaker's own packets claim. The game's word
// holds for a short while after each report: a game that stops reporting is not trusted with
// positions it no longer knows.
#include "common/clock.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvin::state {

enum class PositionSource : unsigned char { speaker, game };

// "speaker" or "game", as the routes and voice.json spell them.
std::string_view position_source_name(PositionSource source);
std::optional<PositionSource> position_source_named(std::string_view name);

inline constexpr std::size_t max_game_players = 512;
// A report older than this no longer places anybody.
inline constexpr std::chrono::seconds game_report_lifetime{2};

struct GamePlace {
    float x = 0, y = 0, z = 0;
    std::string cell;
};

// One report, whole: it replaces the one before. By Mumble user name.
struct GameReport {
    std::map<std::string, GamePlace, std::less<>> players;
    clock::Monotonic::time_point received{};
};

struct GamePositions {
    PositionSource source = PositionSource::speaker;
    // Never changed once shared: a new report takes the old one's place, so a reader holding the
    // lock reads it in place, and the old one is freed by the writer after it lets go.
    std::shared_ptr<const GameReport> report;
};

// The report, while it is fresh.
const GameReport* fresh_report(const GamePositions& positions, clock::Monotonic::time_point now);
// The game's positions place the speakers now: chosen, and the report fresh.
bool game_in_use(const GamePositions& positions, clock::Monotonic::time_point now);

}  // namespace orvin::state
