/*
 * Reads the set under a lock until one load succeeds, then publishes it through an atomic pointer.
 */
#include "playback/spatial_set.hpp"

#include "common/log.hpp"

namespace orvin::voice {

std::string default_hrtf_set_path() { return ORVIN_HRTF_SET; }

std::optional<std::string> SpatialSet::load() {
    const std::lock_guard lock(loading_);
    if (set_) return std::nullopt;
    auto loaded = load_hrir_set(path_);
    if (!loaded) {
        const std::string text = loaded.error().message();
        log::get(log::Target::voice).warn("binaural rendering falls back to the stereo pan: {}", text);
        return text;
    }
    set_ = std::move(*loaded);
    // Stored once set_ owns the set: the release pairs with the acquire in ready(), so whoever
    // sees the pointer sees a finished set.
    ready_.store(set_.get(), std::memory_order_release);
    log::get(log::Target::voice).info("HRTF set {} read for binaural rendering", path_);
    return std::nullopt;
}

}  // namespace orvin::voice
