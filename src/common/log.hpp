#pragma once
// One logger per target; every record names its target, and records below the filter are
// never formatted (spdlog checks the level before it formats).
#include <spdlog/logger.h>

#include <string_view>

namespace orvin::log {

enum class Target { bridge, mumble_client, udp_voice, voice, persist };

std::string_view target_name(Target target);

// Environment variables of the logger: the level filter and the colour switch.
inline constexpr const char* filter_variable = "ORVIN_BRIDGE_LOG";
inline constexpr const char* color_variable = "ORVIN_BRIDGE_LOG_STYLE";

// Reads the two variables and (re)configures every target's logger; safe to call again.
void init_from_environment();
void init(std::string_view filter, std::string_view color_mode);

spdlog::logger& get(Target target);

}  // namespace orvin::log
