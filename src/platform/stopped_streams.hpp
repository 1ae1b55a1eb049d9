#pragma once
// Whether a stopped sound stream still costs wake-ups. On PulseAudio a corked stream wakes
// nobody. Under Wine, WASAPI's PulseAudio driver keeps the timer of every open stream running each
// 10 ms, started or not, and each turn wakes its PulseAudio thread and the sound server too
// (bench/voice/muted_wakeups.sh: about 300 wake-ups a second of the timer's thread alone, and as
// many again around it). There a stream that rests is closed, and opened anew when it resumes; on
// Windows itself that costs only the opening.

namespace orvin::platform {

#ifdef _WIN32
inline constexpr bool stopped_stream_keeps_waking = true;
#else
inline constexpr bool stopped_stream_keeps_waking = false;
#endif

}  // namespace orvin::platform
