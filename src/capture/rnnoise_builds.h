#pragma once
// RNNoise's signal code is built twice: for any x86-64 (SSE2) and for processors with AVX2 and
// FMA. Every denoiser in the process runs the build chosen here; until a choice, the fastest this
// processor runs.
#ifdef __cplusplus
extern "C" {
#endif

typedef enum { rnnoise_build_portable, rnnoise_build_avx2_fma } rnnoise_build;

rnnoise_build rnnoise_builds_fastest(void);
rnnoise_build rnnoise_builds_in_use(void);
// From the next frame on, in every thread. Each build sets up its tables in its first frame,
// without a lock: a build's first frame must not run in two threads at once.
void rnnoise_builds_use(rnnoise_build build);

#ifdef __cplusplus
}
#endif
