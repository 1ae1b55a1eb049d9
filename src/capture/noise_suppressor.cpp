#include "capture/noise_suppressor.hpp"

#include "capture/rnnoise_builds.h"

#include <rnnoise.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace orvin::voice {
namespace {

// The library's tables are global, one set in each of its builds, and set up by the first frame
// a build processes, without a lock: one frame goes through each build before any suppressor in
// the process is handed out.
void set_up_tables_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        DenoiseState* first = rnnoise_create(nullptr);
        if (first == nullptr) throw std::bad_alloc();
        const rnnoise_build chosen = rnnoise_builds_in_use();
        for (const rnnoise_build build : {rnnoise_build_portable, rnnoise_builds_fastest()}) {
            rnnoise_builds_use(build);
            std::array<float, frame_samples> silence{};
            rnnoise_process_frame(first, silence.data(), silence.data());
        }
        rnnoise_builds_use(chosen);
        rnnoise_destroy(first);
    });
}

}  // namespace

void NoiseSuppressor::Free::operator()(DenoiseState* state) const { rnnoise_destroy(state); }

NoiseSuppressor::NoiseSuppressor() {
    set_up_tables_once();
    state_.reset(rnnoise_create(nullptr));
    if (!state_) throw std::bad_alloc();
}

float NoiseSuppressor::process(std::span<float, frame_samples> frame, bool suppress) {
    const float probability = rnnoise_process_frame(state_.get(), out_.data(), frame.data());
    if (suppress) std::copy(out_.begin(), out_.end(), frame.begin());
    return probability;
}

}  // namespace orvin::voice
