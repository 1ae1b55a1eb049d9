// Binaural rendering heard through the whole path: a talker's noise bursts from her microphone
// (an isolated PulseAudio daemon's sink) through her bridge, murmurd and the listener's bridge
// to the listener's speakers, recorded there. In binaural mode the directions are told apart as
// ears tell them: a talker on the right by the delay between the ears (cross-correlation) and
// their levels; ahead, behind and above by the spectrum, as the energy of 6-8 kHz against
// 0.5-2 kHz. In stereo mode the pan is as it was: one side only for the right, ahead and
// behind alike.
#include "support/audio_bridge.hpp"
#include "support/binaural_measure.hpp"
#include "support/pulse_server.hpp"
#include "support/stereo_recorder.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <thread>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// 300 ms of white noise, then 100 ms of silence, over and over: the loop holds whole bursts.
std::vector<float> noise_bursts() {
    constexpr std::size_t burst_length = 19200;
    std::vector<float> loop = white_noise(3 * burst_length, 0.05f);
    for (std::size_t burst = 0; burst < loop.size(); burst += burst_length) {
        std::fill_n(loop.begin() + static_cast<std::ptrdiff_t>(burst + 14400), 4800, 0.0f);
    }
    return loop;
}

struct Heard {
    EarFigures figures;
    double tilt_db = 0;  // both ears' mean
};

class BinauralThroughMurmur : public testing::Test {
protected:
    void SetUp() override {
        murmur.start();
        ASSERT_TRUE(ana.capture_runs());
        ASSERT_TRUE(eventually([&] { return select_device(ana.client, "input", "Ana Mic"); }));
        ana.client.post_json("/audio/processing",
                             R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
        ana.client.post_json("/audio/settings", R"({"mute_input":false})");
        cy.client.post_json("/audio/settings", R"({"output_gate_open":true})");
        stand(cy, 0, 0, 0);
        stand(ana, 0, 100, 0);
        ASSERT_TRUE(eventually([&] { return ears.listen(300ms).left > 0.005; }, 20s)) << "cy hears ana";
    }

    static void stand(AudioBridge& who, double x, double y, double z) {
        who.client.post_json("/pos", R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"z":)" +
                                         std::to_string(z) + R"(,"yaw":0,"cell_id":"Inn"})");
    }

    // Ana 100 away from cy, `degrees` clockwise from ahead and `up` degrees above.
    Heard hear_ana_at(double degrees, double up = 0) {
        const double turn = degrees * std::numbers::pi / 180, lift = up * std::numbers::pi / 180;
        const double x = 100 * std::cos(lift) * std::sin(turn), y = 100 * std::cos(lift) * std::cos(turn),
                     z = 100 * std::sin(lift);
        stand(ana, x, y, z);
        EXPECT_TRUE(eventually([&] { return cy_places_ana_at(x, y, z); })) << cy.client.get("/audio/speakers").body;
        std::this_thread::sleep_for(500ms);  // what she said from before is played out
        const std::vector<float> recorded = ears.record(2000ms);
        std::vector<float> left, right;
        for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
            left.push_back(recorded[i]);
            right.push_back(recorded[i + 1]);
        }
        const EarFigures f = ear_figures(left, right);
        return {f, 0.5 * (f.left_tilt_db + f.right_tilt_db)};
    }

    // Whether cy's mixer has Ana's packets from the given place (it takes it from them).
    bool cy_places_ana_at(double x, double y, double z) {
        const auto speakers = nlohmann::json::parse(cy.client.get("/audio/speakers").body)["speakers"];
        for (const auto& speaker : speakers) {
            if (speaker["name"] != "ana" || !speaker["position"].is_object()) continue;
            const auto& at = speaker["position"];
            return std::abs(at["x"].get<double>() - x) < 0.5 && std::abs(at["y"].get<double>() - y) < 0.5 &&
                   std::abs(at["z"].get<double>() - z) < 0.5;
        }
        return false;
    }

    void choose(const char* mode) {
        const auto answer = cy.client.post_json("/audio/spatial", std::string(R"({"mode":")") + mode + "\"}");
        ASSERT_EQ(answer.body, std::string(R"({"mode":")") + mode + "\"}");
        ASSERT_EQ(cy.diag()["binaural_error"], nullptr);
    }

    PulseServer pulse{{"Cy Speakers", "Ana Mic"}};
    std::shared_ptr<voice::AudioContext> context = *voice::AudioContext::create("orvin-test");
    std::vector<voice::AudioDevice> sinks = *context->devices(voice::DeviceKind::output);
    std::vector<voice::AudioDevice> monitors = *context->devices(voice::DeviceKind::input);
    LoopSource talk{*context, sinks[1], noise_bursts()};
    StereoRecorder ears{*context, monitors[0]};
    MurmurServer murmur;
    AudioBridge ana{"ana", murmur};
    AudioBridge cy{"cy", murmur};
};

TEST_F(BinauralThroughMurmur, TheEarsTellRightAheadBehindAndAbove) {
    choose("binaural");
    const Heard right = hear_ana_at(90);
    EXPECT_GE(right.figures.right_lead_ms, 0.5);
    EXPECT_LE(right.figures.right_lead_ms, 0.8);
    EXPECT_GT(right.figures.right_over_left_db, 6.0);
    const Heard ahead = hear_ana_at(0);
    const Heard behind = hear_ana_at(180);
    const Heard above = hear_ana_at(0, 30);
    for (const auto& [name, heard] : {std::pair{"ahead", ahead}, std::pair{"behind", behind}, std::pair{"above", above}}) {
        EXPECT_LT(std::abs(heard.figures.right_lead_ms), 0.1) << name;
    }
    EXPECT_GE(std::abs(ahead.tilt_db - behind.tilt_db), 3.0) << ahead.tilt_db << " ahead, " << behind.tilt_db << " behind";
    EXPECT_GE(std::abs(above.tilt_db - ahead.tilt_db), 3.0) << above.tilt_db << " above, " << ahead.tilt_db << " level";
}

TEST_F(BinauralThroughMurmur, TheStereoPanIsAsItWas) {
    choose("binaural");
    choose("stereo");
    const Heard right = hear_ana_at(90);
    EXPECT_GT(right.figures.right_over_left_db, 30.0) << "the right side only";
    const Heard ahead = hear_ana_at(0);
    const Heard behind = hear_ana_at(180);
    const Heard above = hear_ana_at(0, 30);
    for (const auto& [name, heard] : {std::pair{"ahead", ahead}, std::pair{"behind", behind}, std::pair{"above", above}}) {
        EXPECT_LT(std::abs(heard.figures.right_lead_ms), 0.03) << name;
        EXPECT_NEAR(heard.figures.right_over_left_db, 0.0, 0.2) << name << ": centred";
        EXPECT_NEAR(heard.tilt_db, ahead.tilt_db, 1.0) << name << ": the same spectrum as ahead";
    }
}

}  // namespace
}  // namespace orvin::test
