/*
 * Parses directive lists and asks for the level of one target: a bare level is the default, a
 * target=level entry overrides it for that module and those below it, and the longest match wins.
 */
#include "common/log_filter.hpp"

#include <gtest/gtest.h>

namespace orvin::log {
namespace {

TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
    using spdlog::level::level_enum;
    struct Case {
        const char* directives;
        const char* target;
        level_enum expected;
    };
    // For "error,orvin_mumble_bridge::persist=debug", persist gets debug while voice falls back to
    // error. Without a usable default the level is info. Case, surrounding blanks and empty
    // entries make no difference.
    const Case cases[] = {
        {"", "orvin_mumble_bridge", level_enum::info},
        {"debug", "orvin_mumble_bridge::voice", level_enum::debug},
        {"WARN", "orvin_mumble_bridge", level_enum::warn},
        {"error,orvin_mumble_bridge::persist=debug", "orvin_mumble_bridge::persist", level_enum::debug},
        {"error,orvin_mumble_bridge::persist=debug", "orvin_mumble_bridge::voice", level_enum::err},
        {"orvin_mumble_bridge=warn", "orvin_mumble_bridge::udp_voice", level_enum::warn},
        {"orvin_mumble_bridge=warn,orvin_mumble_bridge::udp_voice=off", "orvin_mumble_bridge::udp_voice", level_enum::off},
        {"orvin_mumble=debug", "orvin_mumble_bridge", level_enum::info},  // not a module prefix
        {"info,orvin_mumble_bridge=loud", "orvin_mumble_bridge", level_enum::info},  // unknown level skipped
        {" debug , ", "orvin_mumble_bridge", level_enum::debug},
    };
    for (const auto& c : cases) EXPECT_EQ(LogFilter::parse(c.directives).level_for(c.target), c.expected) << c.directives;
}

}  // namespace
}  // namespace orvin::log
