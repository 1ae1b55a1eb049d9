#pragma once
// What the processor runs, for the hot loops built twice (for any x86-64, and for AVX2 with
// FMA) that pick their build at run time. Plain C, for RNNoise's build choice as for ours.

// Whether this processor runs the AVX2-with-FMA builds. Its flags count only where the system
// saves the AVX registers; libgcc checks.
static inline int orvin_cpu_has_avx2_fma(void) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
