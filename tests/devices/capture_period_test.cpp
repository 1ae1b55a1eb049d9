// The capture period choice and the break watch that feeds it, with a simulated device on a fake
// clock (a real one does not overrun on demand): a device that loses input breaks the stream, one
// that is only late does not, and the period steps up on breaks and back down after a quiet while.
#include "devices/capture_breaks.hpp"
#include "devices/capture_period.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using TimePoint = voice::CaptureBreakWatch::TimePoint;

constexpr std::uint32_t rate = 48000;

// Something that goes wrong at the device `at` into the run for `length`: its input is lost (an
// overrun), or held back and caught up with later (a late sound server).
struct Hiccup {
    milliseconds at;
    milliseconds length;
    bool lost = true;
};

// A device that hands over a quarter of the period at a time, as PulseAudio does, `speed` times as
// fast as the system clock says, and catches up on what it held back at twice that; every block
// goes through a break watch of the stream.
class SimulatedDevice {
public:
    explicit SimulatedDevice(milliseconds period, double speed = 1.0) : speed_(speed) { reopen(period); }

    void reopen(milliseconds period) {
        block_ = period / 4;
        watch_ = std::make_unique<voice::CaptureBreakWatch>(rate);
    }
    // Runs from `now_` to `until` with the hiccups that fall into it.
    void run_until(milliseconds until, const std::vector<Hiccup>& hiccups) {
        while (now_ + block_ <= until) {
            now_ += block_;
            held_ += static_cast<double>(rate) * speed_ * static_cast<double>(block_.count()) / 1000.0;
            if (const Hiccup* hiccup = hiccup_at(hiccups)) {
                if (hiccup->lost) held_ = 0;
                continue;
            }
            const double block_frames = static_cast<double>(rate) * static_cast<double>(block_.count()) / 1000.0;
            const auto frames = static_cast<std::size_t>(std::min(held_, 2 * block_frames));
            held_ -= static_cast<double>(frames);
            breaks_ += watch_->on_block(frames, TimePoint{} + now_) ? 1 : 0;
        }
    }
    std::uint64_t breaks() const { return breaks_; }
    milliseconds now() const { return now_; }

private:
    const Hiccup* hiccup_at(const std::vector<Hiccup>& hiccups) const {
        for (const auto& hiccup : hiccups) {
            if (now_ > hiccup.at && now_ <= hiccup.at + hiccup.length) return &hiccup;
        }
        return nullptr;
    }

    double speed_;
    milliseconds block_{};
    std::unique_ptr<voice::CaptureBreakWatch> watch_;
    milliseconds now_{0};
    double held_ = 0;
    std::uint64_t breaks_ = 0;
};

TEST(CaptureBreakWatch, CountsLostInputOnceAndNeverLateOrSkewedInput) {
    struct Case {
        const char* what;
        std::vector<Hiccup> hiccups;
        double speed;
        std::uint64_t breaks;
    };
    const std::vector<Case> cases = {
        {"steady", {}, 1.0, 0},
        {"50 ms lost", {{5s, 50ms}}, 1.0, 1},
        {"2 s without input (a suspended device)", {{5s, 2s}}, 1.0, 1},
        {"three losses", {{5s, 30ms}, {20s, 30ms}, {40s, 100ms}}, 1.0, 3},
        {"5 ms lost, within the tolerance", {{5s, 5ms}}, 1.0, 0},
        {"lost while the stream starts", {{200ms, 100ms}}, 1.0, 0},
        {"100 ms late, then caught up", {{5s, 100ms, false}}, 1.0, 0},
        {"a device clock 0.1 % slow", {}, 0.999, 0},
        {"a device clock 0.1 % fast", {}, 1.001, 0},
    };
    for (const auto& c : cases) {
        for (const milliseconds period : voice::capture_periods) {
            SimulatedDevice device(period, c.speed);
            device.run_until(60s, c.hiccups);
            EXPECT_EQ(device.breaks(), c.breaks) << c.what << " at " << period.count() << " ms";
        }
    }
}

TEST(CapturePeriodChoice, StepsUpOnBreaksAndDownAfterAQuietWhile) {
    struct Case {
        const char* what;
        std::vector<Hiccup> overruns;
        std::vector<std::pair<milliseconds, milliseconds>> periods;  // at a time into the run, the period
    };
    const std::vector<Case> cases = {
        {"steady", {}, {{10s, 10ms}, {120s, 10ms}}},
        {"one overrun", {{5s, 50ms}}, {{5s, 10ms}, {7s, 20ms}, {30s, 20ms}}},
        {"two overruns", {{5s, 50ms}, {10s, 50ms}}, {{7s, 20ms}, {12s, 40ms}}},
        {"never beyond the longest", {{5s, 50ms}, {10s, 50ms}, {15s, 50ms}, {20s, 50ms}}, {{22s, 40ms}, {40s, 40ms}}},
        {"back down after 30 quiet seconds", {{5s, 50ms}}, {{35s, 20ms}, {37s, 10ms}, {120s, 10ms}}},
        {"down a step at a time", {{5s, 50ms}, {10s, 50ms}}, {{12s, 40ms}, {42s, 20ms}, {72s, 10ms}}},
        // Broken again soon after stepping down: the next quiet while is twice as long.
        {"twice as long after a step down broke", {{5s, 50ms}, {40s, 50ms}}, {{38s, 10ms}, {42s, 20ms}, {90s, 20ms}, {103s, 10ms}}},
        // A break long after a step down starts the quiet whiles over.
        {"a later break starts over", {{5s, 50ms}, {100s, 50ms}}, {{102s, 20ms}, {133s, 10ms}}},
    };
    for (const auto& c : cases) {
        SimulatedDevice device(voice::capture_periods.front());
        voice::CapturePeriodChoice choice(TimePoint{});
        std::vector<std::pair<milliseconds, milliseconds>> seen;
        for (const auto& [at, wanted] : c.periods) {
            // One look a second, as the capture control makes them; a change opens the stream again.
            while (device.now() < at) {
                device.run_until(device.now() + 1s, c.overruns);
                if (choice.observe(device.breaks(), TimePoint{} + device.now())) device.reopen(choice.period());
            }
            seen.emplace_back(at, choice.period());
        }
        EXPECT_EQ(seen, c.periods) << c.what;
    }
}

}  // namespace
}  // namespace orvin::test
