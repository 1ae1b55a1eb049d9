#pragma once
// How the control API's listening socket is set up on this platform.

namespace orvin::platform {

// POSIX: address reuse only lets a restarted bridge bind while connections of the previous run
// wait out TIME_WAIT. Windows: the same option would let another program take over the port.
#ifdef _WIN32
inline constexpr bool listener_reuses_address = false;
#else
inline constexpr bool listener_reuses_address = true;
#endif

}  // namespace orvin::platform
