#pragma once
// Whether the sound system runs a stream at the period the stream asks for. PulseAudio does.
// Windows' shared-mode WASAPI engine runs in 10 ms periods whatever a stream asks (measured under
// Wine with bench/voice/device_periods_wine.sh), so there a longer period buys nothing, and the
// reopen that changes it leaves a gap in the voice.

namespace orvin::platform {

#ifdef _WIN32
inline constexpr bool sound_period_follows_request = false;
#else
inline constexpr bool sound_period_follows_request = true;
#endif

}  // namespace orvin::platform
