#pragma once
// One logger per target; every record names its target, and its message starts with the tag of
// the part of the bridge it speaks for ("[audio] " on the voice target). Records below the
// filter are never formatted: the level is checked before the tag or the message is written.
#include <spdlog/logger.h>

#include <iterator>
#include <string_view>
#include <utility>

namespace orvin::log {

enum class Target { bridge, mumble_client, udp_voice, voice, persist };

std::string_view target_name(Target target);

// Environment variables of the logger: the level filter and the colour switch.
inline constexpr const char* filter_variable = "ORVIN_BRIDGE_LOG";
inline constexpr const char* color_variable = "ORVIN_BRIDGE_LOG_STYLE";

// Reads the two variables and (re)configures every target's logger; safe to call again.
void init_from_environment();
void init(std::string_view filter, std::string_view color_mode);

// The spdlog logger that writes a target's records, for its level and sinks.
spdlog::logger& records(Target target);

// Writes lines to one target, each message behind one tag.
class Logger {
public:
    // Start-up's lines: the bridge's target, tagged "[boot]".
    static Logger boot();
    // Lines of this target that speak for another part of the bridge, behind that part's tag.
    Logger tagged_as(Target part) const;

    bool enabled(spdlog::level::level_enum level) const { return records(target_).should_log(level); }

    template <class... Args>
    void error(spdlog::format_string_t<Args...> format, Args&&... args) const {
        write(spdlog::level::err, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(spdlog::format_string_t<Args...> format, Args&&... args) const {
        write(spdlog::level::warn, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(spdlog::format_string_t<Args...> format, Args&&... args) const {
        write(spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(spdlog::format_string_t<Args...> format, Args&&... args) const {
        write(spdlog::level::debug, format, std::forward<Args>(args)...);
    }

private:
    friend Logger get(Target target);
    Logger(Target target, std::string_view prefix) : target_(target), prefix_(prefix) {}

    template <class... Args>
    void write(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) const {
        spdlog::logger& logger = records(target_);
        if (!logger.should_log(level)) return;
        spdlog::memory_buf_t text;
        text.append(prefix_.data(), prefix_.data() + prefix_.size());
        fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
        logger.log(level, spdlog::string_view_t(text.data(), text.size()));
    }

    Target target_;
    std::string_view prefix_;  // the bracketed tag and a space, or nothing
};

// The target's own lines, behind the target's tag; the bridge's target has none.
Logger get(Target target);

}  // namespace orvin::log
