// The binaural renderer of a build without libmysofa and kissfft: there is never a set, so the
// listener who asks for binaural rendering gets the missing-set error and the stereo pan.
#include "playback/binaural.hpp"

namespace orvin::voice {

class HrirSet {};
class BinauralVoice {};

void BinauralVoiceDelete::operator()(BinauralVoice* voice) const noexcept { delete voice; }

Result<std::shared_ptr<const HrirSet>> load_hrir_set(const std::string& path) {
    return Error("HRTF set missing or unreadable: " + path + ": this build has no binaural rendering");
}

BinauralVoicePtr make_binaural_voice(const HrirSet&) { return BinauralVoicePtr(new BinauralVoice); }

void render_binaural(const HrirSet&, BinauralVoice&, std::span<const float>, float, const VoiceDirection&, bool,
                     const StereoSpans&) {}

}  // namespace orvin::voice
