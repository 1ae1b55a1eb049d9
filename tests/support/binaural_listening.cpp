/*
 * Measures how a talker sounds to a listener's two ears from four directions, and checks the cues
 * that tell those directions apart. For each one the talker reports a new place, the listener's
 * speaker table has to show it, and only then is the stereo output recorded and reduced to figures
 * per ear. The directions share one talker and one recorder, so they are measured one after
 * another.
 */
#include "support/binaural_listening.hpp"

#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

namespace orvin::test {
namespace {

bool places_speaker_at(HttpClient& listener, const std::string& name, const Place& place) {
    const auto speakers = nlohmann::json::parse(listener.get("/audio/speakers").body, nullptr, false)["speakers"];
    for (const auto& speaker : speakers) {
        if (speaker["name"] != name || !speaker["position"].is_object()) continue;
        const auto& at = speaker["position"];
        // The first entry with this name and a position decides; each coordinate may be off by
        // less than half a unit.
        return std::abs(at["x"].get<double>() - place.x) < 0.5 && std::abs(at["y"].get<double>() - place.y) < 0.5 &&
               std::abs(at["z"].get<double>() - place.z) < 0.5;
    }
    return false;
}

EarFigures hear_at(const Talker& talker, HttpClient& listener, StereoRecorder& ears, const Place& place,
                   std::chrono::milliseconds patience) {
    talker.client.post_json("/pos", standing_at(place));
    // A timeout fails the test but does not stop it, so the figures that follow may then belong to
    // the previous place.
    EXPECT_TRUE(eventually([&] { return places_speaker_at(listener, talker.name, place); }, patience))
        << listener.get("/audio/speakers").body;
    // Sound already buffered on its way to the recorder may still carry the previous place.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<float> recorded = ears.record(std::chrono::milliseconds(2000));
    std::vector<float> left, right;
    // Samples alternate left, right; an unpaired last one is left out.
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        left.push_back(recorded[i]);
        right.push_back(recorded[i + 1]);
    }
    return ear_figures(left, right);
}

}  // namespace

Place around_listener(double degrees, double up) {
    const double turn = degrees * std::numbers::pi / 180, lift = up * std::numbers::pi / 180;
    // Always 100 units from the origin: 0 degrees is along +y and 90 along +x, so (90, 0) gives
    // (100, 0, 0) and (0, 30) about (0, 86.6, 50).
    return {100 * std::cos(lift) * std::sin(turn), 100 * std::cos(lift) * std::cos(turn), 100 * std::sin(lift)};
}

std::string standing_at(const Place& place) {
    return R"({"x":)" + std::to_string(place.x) + R"(,"y":)" + std::to_string(place.y) + R"(,"z":)" +
           std::to_string(place.z) + R"(,"yaw":0,"cell_id":"Inn"})";
}

std::vector<float> noise_bursts() {
    constexpr std::size_t burst_length = 19200;
    std::vector<float> loop = white_noise(3 * burst_length, 0.05f);
    for (std::size_t burst = 0; burst < loop.size(); burst += burst_length) {
        // Each burst is 14400 samples of noise and 4800 of silence. The loop ends on silence, so
        // its end meets its start as one burst meets the next.
        std::fill_n(loop.begin() + static_cast<std::ptrdiff_t>(burst + 14400), 4800, 0.0f);
    }
    return loop;
}

DirectionsHeard hear_directions(const Talker& talker, HttpClient& listener, StereoRecorder& ears,
                                std::chrono::milliseconds patience) {
    DirectionsHeard heard;
    heard.right = hear_at(talker, listener, ears, around_listener(90), patience);
    heard.ahead = hear_at(talker, listener, ears, around_listener(0), patience);
    heard.behind = hear_at(talker, listener, ears, around_listener(180), patience);
    heard.above = hear_at(talker, listener, ears, around_listener(0, 30), patience);
    return heard;
}

void expect_binaural_cues(const DirectionsHeard& heard) {
    // Sound from the right reaches the right ear first, by well under a millisecond for a human
    // head, and louder.
    EXPECT_GE(heard.right.right_lead_ms, 0.5);
    EXPECT_LE(heard.right.right_lead_ms, 0.8);
    EXPECT_GT(heard.right.right_over_left_db, 6.0);
    for (const auto& [name, figures] :
         {std::pair{"ahead", heard.ahead}, std::pair{"behind", heard.behind}, std::pair{"above", heard.above}}) {
        // Ahead, behind and above lie at equal distance from both ears, so neither may lead.
        EXPECT_LT(std::abs(figures.right_lead_ms), 0.1) << name;
    }
    const double ahead = heard.ahead.mean_tilt_db(), behind = heard.behind.mean_tilt_db(),
                 above = heard.above.mean_tilt_db();
    // With no lead between the ears, the spectrum has to tell these places apart: the mean tilt
    // must differ by 3 dB, in either direction.
    EXPECT_GE(std::abs(ahead - behind), 3.0) << ahead << " ahead, " << behind << " behind";
    EXPECT_GE(std::abs(above - ahead), 3.0) << above << " above, " << ahead << " level";
}

void print_directions(const char* listener, const DirectionsHeard& heard) {
    for (const auto& [name, figures] : {std::pair{"right", heard.right}, std::pair{"ahead", heard.ahead},
                                        std::pair{"behind", heard.behind}, std::pair{"above", heard.above}}) {
        std::printf("[sound] %s, talker %s: right ear leads %.3f ms, %+.1f dB; tilt %.2f dB\n", listener, name,
                    figures.right_lead_ms, figures.right_over_left_db, figures.mean_tilt_db());
    }
}

}  // namespace orvin::test
