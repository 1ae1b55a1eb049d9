// The program as a binaural listener beside a bridge of this build: the bridge's noise bursts,
// heard through murmurd at the program's speakers, carry the cues that tell right, ahead, behind
// and above, as between two bridges (the Windows program reads the MIT KEMAR set that comes
// beside its .exe).
#include "app/program_sound.hpp"
#include "support/binaural_listening.hpp"
#include "support/tone_source.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {

TEST_F(ProgramSound, TheProgramListensBinaurally) {
    LoopSource bridge_voice(*context, sinks[1], noise_bursts());
    StereoRecorder program_ears(*context, monitors[2]);
    bridge->client.post_json("/audio/processing",
                             R"({"noise_suppression":false,"echo_cancellation":false,"auto_gain":false})");
    api->post_json("/pos", standing_at({}));
    ASSERT_EQ(api->post_json("/audio/spatial", R"({"mode":"binaural"})").body, R"({"mode":"binaural"})");
    ASSERT_EQ(get_json(*api, "/audio/diag")["binaural_error"], nullptr) << program->out();
    ASSERT_TRUE(eventually([&] { return program_ears.listen(std::chrono::milliseconds(300)).left > 0.005; }, patience))
        << "the program hears the bridge";
    const DirectionsHeard heard = hear_directions({bridge->client, "bridge"}, *api, program_ears, patience);
    expect_binaural_cues(heard);
    print_directions(program_under_test().windows ? "the Windows program listening binaurally"
                                                  : "the program listening binaurally",
                     heard);
}

}  // namespace
}  // namespace orvin::test
