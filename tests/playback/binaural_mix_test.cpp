// Binaural rendering heard through the whole path: a talker's noise bursts from her microphone
// (an isolated PulseAudio daemon's sink) through her bridge, murmurd and the listener's bridge
// to the listener's speakers, recorded there. In binaural mode the directions are told apart as
// ears tell them: a talker on the right by the delay between the ears (cross-correlation) and
// their levels; ahead, behind and above by the spectrum, as the energy of 6-8 kHz against
// 0.5-2 kHz. In stereo mode the pan is as it was: one side only for the right, ahead and
// behind alike.
#include "support/audio_bridge.hpp"
#include "support/binaural_listening.hpp"
#include "support/pulse_server.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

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
        cy.client.post_json("/pos", standing_at({}));
        ana.client.post_json("/pos", standing_at(around_listener(0)));
        ASSERT_TRUE(eventually([&] { return ears.listen(300ms).left > 0.005; }, 20s)) << "cy hears ana";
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
    const DirectionsHeard heard = hear_directions({ana.client, "ana"}, cy.client, ears);
    expect_binaural_cues(heard);
    print_directions("a bridge listening binaurally", heard);
}

TEST_F(BinauralThroughMurmur, TheStereoPanIsAsItWas) {
    choose("binaural");
    choose("stereo");
    const DirectionsHeard heard = hear_directions({ana.client, "ana"}, cy.client, ears);
    EXPECT_GT(heard.right.right_over_left_db, 30.0) << "the right side only";
    for (const auto& [name, figures] :
         {std::pair{"ahead", heard.ahead}, std::pair{"behind", heard.behind}, std::pair{"above", heard.above}}) {
        EXPECT_LT(std::abs(figures.right_lead_ms), 0.03) << name;
        EXPECT_NEAR(figures.right_over_left_db, 0.0, 0.2) << name << ": centred";
        EXPECT_NEAR(figures.mean_tilt_db(), heard.ahead.mean_tilt_db(), 1.0) << name << ": the same spectrum as ahead";
    }
}

}  // namespace
}  // namespace orvin::test
