/*
 * Gathers log text in memory by attaching one shared sink to several loggers, so that tests can
 * search it, count in it or wait for it. Other threads may log while a test reads, and the mutex
 * of the spdlog base sink guards the text between them.
 */
#include "support/log_capture.hpp"

#include "common/log.hpp"
#include "support/wait_until.hpp"

#include <spdlog/pattern_formatter.h>

#include <thread>

namespace orvin::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    // The base class holds mutex_ when it calls this, so locking here would deadlock. Only the
    // payload is kept, without time or level.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        text_.append(msg.payload.data(), msg.payload.size());
        text_ += '\n';
    }
    void flush_() override {}

private:
    std::string text_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    log::init("debug", "never");
    // A target not listed here gets no sink from this loop.
    for (auto target : {log::Target::bridge, log::Target::mumble_client, log::Target::udp_voice, log::Target::voice,
                        log::Target::persist}) {
        log::records(target).sinks().push_back(sink_);
    }
}

LogCapture::~LogCapture() { log::init("info", "never"); }

std::string LogCapture::text() const { return sink_->text(); }

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Moving on by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

std::size_t LogCapture::count(const std::string& needle) const { return occurrences(text(), needle); }

testing::AssertionResult LogCapture::wait_for(const std::string& needle, std::chrono::milliseconds limit,
                                              std::size_t times) const {
    return wait_until("\"" + needle + "\" " + std::to_string(times) + " time(s) in the log",
                      [&] { return count(needle); }, [times](std::size_t seen) { return seen >= times; }, limit);
}

}  // namespace orvin::test
