#pragma once
// RNNoise's dense and GRU layers are built twice: for any x86-64 (SSE2) and for processors with
// AVX2 and FMA. Every denoiser in the process runs the build chosen here; until a choice, the
// fastest this processor runs.
#ifdef __cplusplus
extern "C" {
#endif

typedef enum { rnn_layers_portable, rnn_layers_avx2_fma } rnn_layer_build;

rnn_layer_build rnn_layers_fastest(void);
rnn_layer_build rnn_layers_in_use(void);
// From the next frame on, in every thread: for the tests and benchmarks that compare builds.
void rnn_layers_use(rnn_layer_build build);

#ifdef __cplusplus
}
#endif
