// The one compute_rnn that RNNoise's denoise.c calls: it runs the build in use. A function pointer
// rather than GCC's target_clones, which needs ifunc, and Windows has none.
#include "capture/rnn_layer_builds.h"

#include <stdatomic.h>

typedef struct RNNState RNNState;
typedef void compute_rnn_fn(RNNState* rnn, float* gains, float* vad, const float* input);

compute_rnn_fn rnn_compute_portable;
compute_rnn_fn rnn_compute_avx2_fma;
compute_rnn_fn compute_rnn;

rnn_layer_build rnn_layers_fastest(void) {
    __builtin_cpu_init();
    // The processor's flags count only where the system saves the AVX registers; libgcc checks.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? rnn_layers_avx2_fma
                                                                           : rnn_layers_portable;
}

static compute_rnn_fn* compute_of(rnn_layer_build build) {
    return build == rnn_layers_avx2_fma ? rnn_compute_avx2_fma : rnn_compute_portable;
}

// Null until the first frame or a choice.
static _Atomic(compute_rnn_fn*) in_use;

rnn_layer_build rnn_layers_in_use(void) {
    compute_rnn_fn* current = atomic_load_explicit(&in_use, memory_order_relaxed);
    if (current == 0) return rnn_layers_fastest();
    return current == rnn_compute_avx2_fma ? rnn_layers_avx2_fma : rnn_layers_portable;
}

void rnn_layers_use(rnn_layer_build build) {
    atomic_store_explicit(&in_use, compute_of(build), memory_order_relaxed);
}

void compute_rnn(RNNState* rnn, float* gains, float* vad, const float* input) {
    compute_rnn_fn* current = atomic_load_explicit(&in_use, memory_order_relaxed);
    if (current == 0) {
        current = compute_of(rnn_layers_fastest());
        atomic_store_explicit(&in_use, current, memory_order_relaxed);
    }
    current(rnn, gains, vad, input);
}
