#include "capture/noise_suppressor.hpp"

#include <rnnoise.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace orvin::voice {
namespace {

// The library's tables are global and set up by the first frame it processes, without a lock:
// one frame goes through before any suppressor in the process is handed out.
void set_up_tables_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        DenoiseState* first = rnnoise_create(nullptr);
        if (first == nullptr) throw std::bad_alloc();
        std::array<float, frame_samples> silence{};
        rnnoise_process_frame(first, silence.data(), silence.data());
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
