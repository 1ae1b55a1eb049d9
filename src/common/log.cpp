/*
 * Keeps one spdlog logger per target in a table, all writing to one shared console sink. init puts
 * a new sink, format and level into the existing loggers rather than replacing them. A Logger
 * holds just a target and a tag and looks its spdlog logger up at each write, so one made before
 * init follows the new settings.
 */
#include "common/log.hpp"

#include "common/log_filter.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace orvin::log {
namespace {

struct TargetText {
    std::string_view name;
    std::string_view prefix;  // the tag of its lines, as they start
};

// In the order of `Target`.
constexpr std::array<TargetText, 5> targets = {{
    {"orvin_mumble_bridge", ""},
    {"orvin_mumble_bridge::mumble_client", "[mumble-client] "},
    {"orvin_mumble_bridge::udp_voice", "[udp-voice] "},
    {"orvin_mumble_bridge::voice", "[audio] "},
    {"orvin_mumble_bridge::persist", "[persist] "},
}};

constexpr std::string_view boot_prefix = "[boot] ";

// The enum's value is the index, so a new Target needs its entry at the same position; at() throws
// for a value past the end.
const TargetText& text_of(Target target) { return targets.at(static_cast<std::size_t>(target)); }

// Upper-case level names padded to five characters: "ERROR", "WARN ", "INFO ", "DEBUG".
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view text = "DEBUG";
        // critical is folded into ERROR, and trace falls through to DEBUG.
        switch (msg.level) {
            case spdlog::level::critical:
            case spdlog::level::err: text = "ERROR"; break;
            case spdlog::level::warn: text = "WARN "; break;
            case spdlog::level::info: text = "INFO "; break;
            default: break;
        }
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

spdlog::color_mode parse_color_mode(std::string_view mode) {
    if (mode == "always") return spdlog::color_mode::always;
    if (mode == "never") return spdlog::color_mode::never;
    // Any other word, "auto" included, leaves the choice to spdlog's check of the terminal.
    return spdlog::color_mode::automatic;
}

struct Loggers {
    std::array<std::shared_ptr<spdlog::logger>, targets.size()> by_target;
};

Loggers& loggers() {
    static Loggers instance = [] {
        Loggers l;
        auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        // Sharing one sink puts all targets behind the same sink mutex, so their lines do not mix.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            l.by_target[i] = std::make_shared<spdlog::logger>(std::string(targets[i].name), sink);
        }
        return l;
    }();
    return instance;
}

std::mutex init_mutex;

}  // namespace

std::string_view target_name(Target target) { return text_of(target).name; }

void init(std::string_view filter_text, std::string_view color_mode) {
    const std::lock_guard lock(init_mutex);
    const LogFilter filter = LogFilter::parse(filter_text);
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(parse_color_mode(color_mode));
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be added before set_pattern, which compiles the pattern and looks custom flags
    // up then. The marks %^ and %$ enclose only the level word, so nothing else is coloured.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n] %v");
    sink->set_formatter(std::move(formatter));
    for (auto& logger : loggers().by_target) {
        // Only the sinks are swapped, so a reference obtained from records() stays valid across
        // repeated calls.
        logger->sinks().assign({sink});
        logger->set_level(filter.level_for(logger->name()));
        logger->flush_on(spdlog::level::debug);
    }
}

void init_from_environment() {
    const char* filter = std::getenv(filter_variable);
    const char* color = std::getenv(color_variable);
    init(filter != nullptr ? filter : "info", color != nullptr ? color : "auto");
}

spdlog::logger& records(Target target) { return *loggers().by_target.at(static_cast<std::size_t>(target)); }

Logger get(Target target) { return Logger(target, text_of(target).prefix); }

Logger Logger::boot() { return Logger(Target::bridge, boot_prefix); }

// The target stays, and with it the level and the logger name; only the tag changes. The bridge's
// logger tagged as voice writes "[audio] " lines under orvin_mumble_bridge.
Logger Logger::tagged_as(Target part) const { return Logger(target_, text_of(part).prefix); }

}  // namespace orvin::log
