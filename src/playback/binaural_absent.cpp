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

class BinauralBus::Sums {};

BinauralBus::BinauralBus() = default;
BinauralBus::~BinauralBus() = default;
BinauralBus::BinauralBus(BinauralBus&&) noexcept = default;
BinauralBus& BinauralBus::operator=(BinauralBus&&) noexcept = default;
void BinauralBus::reserve(std::size_t) {}
std::size_t BinauralBus::room() const { return 0; }
void BinauralBus::begin(std::size_t) {}
void BinauralBus::add(const HrirSet&, BinauralVoice&, std::span<const float>, float, const VoiceDirection&, bool) {}
void BinauralBus::finish(const StereoSpans&) {}

}  // namespace orvin::voice
