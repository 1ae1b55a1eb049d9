/* Included first into each build of RNNoise's signal code (cmake/RNNoise.cmake): every name its
   files share, with the build's own prefix (RNN_BUILD), so that the builds link side by side.
   src/capture/rnnoise_builds.c gives the library's own names and runs the build in use. */
#define RNN_GLUE2(prefix, name) prefix##_##name
#define RNN_GLUE(prefix, name) RNN_GLUE2(prefix, name)
#define RNN_NAME(name) RNN_GLUE(RNN_BUILD, name)

#define common RNN_NAME(common)
#define rnnoise_get_size RNN_NAME(rnnoise_get_size)
#define rnnoise_get_frame_size RNN_NAME(rnnoise_get_frame_size)
#define rnnoise_init RNN_NAME(rnnoise_init)
#define rnnoise_create RNN_NAME(rnnoise_create)
#define rnnoise_destroy RNN_NAME(rnnoise_destroy)
#define rnnoise_process_frame RNN_NAME(rnnoise_process_frame)
#define compute_rnn RNN_NAME(compute_rnn)
#define rnn_pitch_downsample RNN_NAME(rnn_pitch_downsample)
#define rnn_pitch_search RNN_NAME(rnn_pitch_search)
#define rnn_pitch_xcorr RNN_NAME(rnn_pitch_xcorr)
#define rnn_remove_doubling RNN_NAME(rnn_remove_doubling)
#define rnn_fft_alloc RNN_NAME(rnn_fft_alloc)
#define rnn_fft_alloc_arch_c RNN_NAME(rnn_fft_alloc_arch_c)
#define rnn_fft_alloc_twiddles RNN_NAME(rnn_fft_alloc_twiddles)
#define rnn_fft_c RNN_NAME(rnn_fft_c)
#define rnn_fft_free RNN_NAME(rnn_fft_free)
#define rnn_fft_free_arch_c RNN_NAME(rnn_fft_free_arch_c)
#define rnn_fft_impl RNN_NAME(rnn_fft_impl)
#define rnn_ifft_c RNN_NAME(rnn_ifft_c)
#define rnn_autocorr RNN_NAME(rnn_autocorr)
#define rnn_lpc RNN_NAME(rnn_lpc)
