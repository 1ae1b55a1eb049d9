#pragma once
// The listener's set of head-related impulse responses, read from its SOFA file the first time
// binaural rendering is chosen and kept from then on, so the sound thread only ever sees a set
// that stays.
#include "state/spatial_choice.hpp"
#include "playback/binaural.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvin::voice {

// Where the build puts the set: Debian's MIT KEMAR set, or the file next to the Windows .exe.
std::string default_hrtf_set_path();

class SpatialSet final : public state::SpatialSetLoader {
public:
    explicit SpatialSet(std::string path) : path_(std::move(path)) {}

    // Blocking; logs each failure. A failed read is tried again at the next call.
    std::optional<std::string> load() override;
    // The set once it is read; any thread, the sound thread too.
    const HrirSet* ready() const { return ready_.load(std::memory_order_acquire); }

private:
    std::string path_;
    std::mutex loading_;
    std::shared_ptr<const HrirSet> set_;
    std::atomic<const HrirSet*> ready_{nullptr};
};

}  // namespace orvin::voice
