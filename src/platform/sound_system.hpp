#pragma once
// How the platform's sound system treats streams, where that differs between PulseAudio (Linux)
// and Windows' shared-mode WASAPI.

namespace orvin::platform {

// Whether the sound system runs a stream at the period the stream asks for. PulseAudio does.
// Windows' shared-mode WASAPI engine runs in 10 ms periods whatever a stream asks (measured under
// Wine with bench/voice/device_periods_wine.sh), so there a longer period buys nothing, and the
// reopen that changes it leaves a gap in the voice.
//
// Whether a stopped stream still costs wake-ups. On PulseAudio a corked stream wakes nobody.
// Under Wine, WASAPI's PulseAudio driver keeps the timer of every open stream running each
// 10 ms, started or not, and each turn wakes its PulseAudio thread and the sound server too
// (bench/voice/muted_wakeups.sh: about 300 wake-ups a second of the timer's thread alone, and as
// many again around it). There a stream that rests is closed, and opened anew when it resumes; on
// Windows itself that costs only the opening.
#ifdef _WIN32
inline constexpr bool sound_period_follows_request = false;
inline constexpr bool stopped_stream_keeps_waking = true;
#else
inline constexpr bool sound_period_follows_request = true;
inline constexpr bool stopped_stream_keeps_waking = false;
#endif

}  // namespace orvin::platform
