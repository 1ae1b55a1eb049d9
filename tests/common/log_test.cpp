/*
 * Captures what the loggers write in memory and checks the name, tag and level filter of each
 * record. `Written` sets the filter and points the targets' loggers at its own string stream; a
 * test then logs and compares the text. The loggers are shared by the whole process, so only one
 * `Written` may live at a time, and its destructor sets the filter back to info.
 */
#include "common/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace orvin::log {
namespace {

// Every target's records as "target|message" lines, under the filter `filter`.
class Written {
public:
    explicit Written(std::string_view filter) {
        init(filter, "never");
        // `%n` is the logger's name and `%v` the message, so the tag shows up as part of the
        // message.
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%n|%v"));
        for (auto target : {Target::bridge, Target::mumble_client, Target::udp_voice, Target::voice, Target::persist}) {
            records(target).sinks().assign({sink_});
        }
    }
    ~Written() { init("info", "never"); }
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;

    std::string lines() const { return out_.str(); }

private:
    // Declared before the sink, which keeps a reference to it and so must be destroyed first.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_ = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
};

TEST(Log, EachLineNamesItsTargetAndStartsWithItsTag) {
    struct Case {
        Logger logger;
        const char* written;
    };
    // These loggers exist before any `Written` does, so each must still reach the sinks installed
    // later.
    const Case cases[] = {
        {get(Target::bridge), "orvin_mumble_bridge|said 1\n"},
        {Logger::boot(), "orvin_mumble_bridge|[boot] said 1\n"},
        {get(Target::bridge).tagged_as(Target::mumble_client), "orvin_mumble_bridge|[mumble-client] said 1\n"},
        {get(Target::mumble_client), "orvin_mumble_bridge::mumble_client|[mumble-client] said 1\n"},
        {get(Target::udp_voice), "orvin_mumble_bridge::udp_voice|[udp-voice] said 1\n"},
        {get(Target::voice), "orvin_mumble_bridge::voice|[audio] said 1\n"},
        {get(Target::persist), "orvin_mumble_bridge::persist|[persist] said 1\n"},
    };
    for (const Case& c : cases) {
        // A new one for each case, so `lines()` holds that case's record alone.
        const Written written("info");
        c.logger.info("said {}", 1);
        EXPECT_EQ(written.lines(), c.written);
    }
}

// Counts how often it is formatted.
struct Costly {
    // A pointer, so copies of the argument still count in the test's own variable.
    int* formatted;
};

}  // namespace
}  // namespace orvin::log

// A specialisation has to stand in a namespace that encloses `fmt`, so `orvin::log` is closed
// around it and reopened.
template <>
struct fmt::formatter<orvin::log::Costly> : fmt::formatter<int> {
    auto format(const orvin::log::Costly& costly, fmt::format_context& context) const {
        return fmt::formatter<int>::format(++*costly.formatted, context);
    }
};

namespace orvin::log {
namespace {

TEST(Log, RecordsBelowTheFilterAreNeverFormatted) {
    const Written written("orvin_mumble_bridge::voice=warn");
    int formatted = 0;
    const Logger audio = get(Target::voice);
    EXPECT_FALSE(audio.enabled(spdlog::level::info));
    audio.info("level {}", Costly{&formatted});
    audio.debug("level {}", Costly{&formatted});
    EXPECT_EQ(formatted, 0);
    audio.warn("level {}", Costly{&formatted});
    audio.error("level {}", Costly{&formatted});
    // Counts of 1 and 2 show that only the warning and the error were formatted, once each.
    EXPECT_EQ(written.lines(), "orvin_mumble_bridge::voice|[audio] level 1\norvin_mumble_bridge::voice|[audio] level 2\n");
}

}  // namespace
}  // namespace orvin::log
