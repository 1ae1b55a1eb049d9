// A build without libmysofa and kissfft (the Windows build today): binaural rendering is
// answered with the missing-set error, and a listener who chose it hears the stereo pan.
#include "playback/mix_pass.hpp"
#include "playback/spatial_set.hpp"
#include "playback/voice_receive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvin::voice {
namespace {

TEST(BinauralAbsent, ChoosingItSaysWhyAndThePanPlays) {
    auto choice = std::make_shared<state::SpatialChoice>();
    auto set = std::make_shared<SpatialSet>(default_hrtf_set_path());
    // The choice is kept although the set cannot render: the mode stays binaural and the failure
    // shows only in `error`, so the fallback itself has to be proved from the mixed samples below.
    state::choose_spatial(*choice, set.get(), state::SpatialMode::binaural);
    EXPECT_EQ(choice->mode.load(), state::SpatialMode::binaural);
    EXPECT_EQ(choice->error.get(),
              "HRTF set missing or unreadable: " + default_hrtf_set_path() + ": this build has no binaural rendering");

    auto listener = std::make_shared<Guarded<state::ListenerPosition>>(state::ListenerPosition{true, 0, 0, 0, 0});
    Mixer mixer(listener, std::make_shared<Guarded<std::string>>("Inn"), nullptr, nullptr, MixerSpatial{choice, set});
    // With the listener at the origin and yaw 0, x = 10 lies directly to the right.
    const SpeakerMeta on_the_right{transport::VoicePosition{10, 0, 0}, std::nullopt, "Inn", "ana"};
    // Ten packets queue 4800 samples and the five blocks ask for 2400, so the voice outlasts the
    // measurement.
    for (int packet = 0; packet < 10; ++packet) push_speaker_audio(mixer, 1, std::vector<std::int16_t>(480, 8000), on_the_right);
    MixBuffers buffers;
    float left = 0, right = 0;
    for (int block = 0; block < 5; ++block) {
        mix_block(mixer, 480, buffers);
        for (std::size_t i = 0; i < 480; ++i) {
            // Peaks over all blocks: a quiet start cannot fail the right side, while a single
            // audible sample fails the left.
            left = std::max(left, std::abs(buffers.block.left[i]));
            right = std::max(right, std::abs(buffers.block.right[i]));
        }
    }
    // Binaural rendering would reach the far ear too, so a silent left side means the pan played.
    EXPECT_LT(left, 1e-6f);
    // 8000 of 32768 is about 0.24 at full gain, well above this floor.
    EXPECT_GT(right, 0.1f);
}

}  // namespace
}  // namespace orvin::voice
