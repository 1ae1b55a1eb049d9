#pragma once
// The level filter of the logger: "info", or "target=level" pairs separated by commas.
#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::log {

class LogFilter {
public:
    // Unknown level words are skipped, so a typo never silences the whole log.
    static LogFilter parse(std::string_view directives);

    // The level of the longest directive whose target is a prefix of `target` (module paths
    // nest with "::"), else the default level.
    spdlog::level::level_enum level_for(std::string_view target) const;

private:
    struct Directive {
        std::string target;
        spdlog::level::level_enum level;
    };
    spdlog::level::level_enum default_level_ = spdlog::level::info;
    std::vector<Directive> directives_;
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view word);

}  // namespace orvin::log
