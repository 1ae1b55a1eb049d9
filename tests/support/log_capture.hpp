#pragma once
// Collects every log line of the process while it lives, for assertions on the log.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvin::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    std::size_t count(const std::string& needle) const;
    // Waits (bounded) until `needle` has appeared `times` times.
    [[nodiscard]] testing::AssertionResult wait_for(const std::string& needle,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(10),
                                                    std::size_t times = 1) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

// How many times `needle` appears in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle);

}  // namespace orvin::test
