/*
 * Decides on each mixing pass where a voice sounds, from the speaker's claims or from the game's
 * report, and separately times how long the two have disagreed. place() advances the followed
 * position and stores it with its time and cell; placed() reads that position without moving it. A
 * returned cell is a view into the claims, the report or the speaker's own copy, so its source
 * must outlive the use of the Placement.
 */
#include "playback/speaker_placement.hpp"

#include "state/listener_view.hpp"

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

transport::VoicePosition point_of(const state::GamePlace& place) { return {place.x, place.y, place.z}; }

float distance(const transport::VoicePosition& a, const transport::VoicePosition& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

Placement claimed(const SpeakerClaims& claims) {
    Placement placement{true, claims.position, std::nullopt, state::PositionSource::speaker};
    if (claims.cell) placement.cell = *claims.cell;
    return placement;
}

constexpr Placement unlisted{false, std::nullopt, std::nullopt, state::PositionSource::game};

}  // namespace

Placement SpeakerPlacement::place(VoiceStream stream, const SpeakerClaims& claims, const GameSight& sight,
                                  clock::Monotonic::time_point now) {
    if (stream == VoiceStream::party || !sight.in_use || sight.place == nullptr) {
        // Back to the game later, the speaker starts where the game then says.
        followed_.reset();
        return placed(stream, claims, sight);
    }
    const transport::VoicePosition target = point_of(*sight.place);
    // The distance is measured from the followed position, which may still lag behind the last
    // report.
    if (!followed_ || cell_ != sight.place->cell || distance(*followed_, target) > game_snap_distance) {
        followed_ = target;
    } else {
        const double elapsed = std::chrono::duration<double>(now - followed_at_).count();
        const double follow = std::chrono::duration<double>(game_follow_time).count();
        // The exponential makes the result independent of how passes divide the time: 20 ms gives
        // 1 - e^(-20/80), about 0.22 of the remaining way, as two 10 ms passes do towards an
        // unmoved target. Negative elapsed time counts as zero, since it would push the voice away
        // from the target.
        const auto step = static_cast<float>(1.0 - std::exp(-std::max(elapsed, 0.0) / follow));
        followed_->x += (target.x - followed_->x) * step;
        followed_->y += (target.y - followed_->y) * step;
        followed_->z += (target.z - followed_->z) * step;
    }
    followed_at_ = now;
    cell_.assign(sight.place->cell);
    return {true, followed_, std::string_view(cell_), state::PositionSource::game};
}

Placement SpeakerPlacement::placed(VoiceStream stream, const SpeakerClaims& claims, const GameSight& sight) const {
    if (stream == VoiceStream::party || !sight.in_use) return claimed(claims);
    if (sight.place == nullptr) return unlisted;
    return {true, followed_.value_or(point_of(*sight.place)), std::string_view(sight.place->cell),
            state::PositionSource::game};
}

bool claims_disagree(const SpeakerClaims& claims, const state::GamePlace& place) {
    if (state::in_other_cell(claims.cell, place.cell)) return true;
    return claims.position && distance(*claims.position, point_of(place)) > claim_tolerance;
}

void MismatchWatch::note(const SpeakerClaims& claims, const state::GamePlace* place, clock::Monotonic::time_point now) {
    if (place == nullptr || !claims_disagree(claims, *place)) {
        since_.reset();
        return;
    }
    if (!since_) since_ = now;
}

// Time alone can raise the flag: once since_ is set it needs no further packet, and exactly two
// seconds is not yet enough.
bool MismatchWatch::flagged(clock::Monotonic::time_point now) const { return since_ && now - *since_ > mismatch_after; }

}  // namespace orvin::voice
