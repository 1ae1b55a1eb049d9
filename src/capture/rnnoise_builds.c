// RNNoise's own functions over its two builds (cmake/RNNoise.cmake): a frame goes to the build in
// use, through a function pointer rather than GCC's target_clones, which needs ifunc, and Windows
// has none. States are alike in both builds, so any build processes any state.
#include "capture/rnnoise_builds.h"
#include "common/cpu_features.h"

#include <rnnoise.h>

#include <stdatomic.h>

typedef float process_frame_fn(DenoiseState* state, float* out, const float* in);

#define RNN_BUILD_FUNCTIONS(prefix)                                      \
    int prefix##_rnnoise_get_size(void);                                 \
    int prefix##_rnnoise_get_frame_size(void);                           \
    int prefix##_rnnoise_init(DenoiseState* state, RNNModel* model);     \
    DenoiseState* prefix##_rnnoise_create(RNNModel* model);              \
    void prefix##_rnnoise_destroy(DenoiseState* state);                  \
    process_frame_fn prefix##_rnnoise_process_frame;
RNN_BUILD_FUNCTIONS(portable)
RNN_BUILD_FUNCTIONS(avx2_fma)

rnnoise_build rnnoise_builds_fastest(void) {
    return orvin_cpu_has_avx2_fma() ? rnnoise_build_avx2_fma : rnnoise_build_portable;
}

static process_frame_fn* process_of(rnnoise_build build) {
    return build == rnnoise_build_avx2_fma ? avx2_fma_rnnoise_process_frame : portable_rnnoise_process_frame;
}

// Null until the first frame or a choice.
static _Atomic(process_frame_fn*) in_use;

rnnoise_build rnnoise_builds_in_use(void) {
    process_frame_fn* current = atomic_load_explicit(&in_use, memory_order_relaxed);
    if (current == 0) return rnnoise_builds_fastest();
    return current == avx2_fma_rnnoise_process_frame ? rnnoise_build_avx2_fma : rnnoise_build_portable;
}

void rnnoise_builds_use(rnnoise_build build) {
    atomic_store_explicit(&in_use, process_of(build), memory_order_relaxed);
}

float rnnoise_process_frame(DenoiseState* state, float* out, const float* in) {
    process_frame_fn* current = atomic_load_explicit(&in_use, memory_order_relaxed);
    if (current == 0) {
        current = process_of(rnnoise_builds_fastest());
        atomic_store_explicit(&in_use, current, memory_order_relaxed);
    }
    return current(state, out, in);
}

// The rest sets up and frees states, the same in both builds.
int rnnoise_get_size(void) { return portable_rnnoise_get_size(); }
int rnnoise_get_frame_size(void) { return portable_rnnoise_get_frame_size(); }
int rnnoise_init(DenoiseState* state, RNNModel* model) { return portable_rnnoise_init(state, model); }
DenoiseState* rnnoise_create(RNNModel* model) { return portable_rnnoise_create(model); }
void rnnoise_destroy(DenoiseState* state) { portable_rnnoise_destroy(state); }
