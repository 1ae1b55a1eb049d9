// The audio I/O layer on a real PulseAudio daemon with virtual devices: device lists and
// defaults, and a tone played on one sink and captured from its monitor.
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"
#include "devices/audio_io.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// A device's name is optional; one without a name becomes "<unknown>", so the list keeps its
// length and order when compared.
std::vector<std::string> names_of(const std::vector<voice::AudioDevice>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name.value_or("<unknown>"));
    return names;
}

class AudioIo : public testing::Test {
protected:
    // Declared before the context, so the server exists when the context is created and is
    // destroyed only after it.
    PulseServer pulse{{"Orvin Test Speakers", "Orvin Test Headset"}};
    // A failed creation throws here, which fails the test before its body runs, so the tests use
    // the context unchecked.
    std::shared_ptr<voice::AudioContext> context = [] {
        auto created = voice::AudioContext::create("orvin-test");
        if (!created) throw std::runtime_error(created.error().message());
        return *created;
    }();
};

TEST_F(AudioIo, ListsDevicesAndDefaults) {
    auto outputs = context->devices(voice::DeviceKind::output);
    ASSERT_TRUE(outputs);
    EXPECT_EQ(names_of(*outputs), (std::vector<std::string>{"Orvin Test Speakers", "Orvin Test Headset"}));
    auto inputs = context->devices(voice::DeviceKind::input);
    ASSERT_TRUE(inputs);
    // Each sink's monitor is listed as an input, in the order of the sinks.
    EXPECT_EQ(names_of(*inputs),
              (std::vector<std::string>{"Monitor of Orvin Test Speakers", "Monitor of Orvin Test Headset"}));
    EXPECT_EQ(context->default_device(voice::DeviceKind::output)->name, "Orvin Test Speakers");
    EXPECT_EQ(context->default_device(voice::DeviceKind::input)->name, "Monitor of Orvin Test Speakers");

    // The default changes outside the context, so the next query has to give the new one, not the
    // answer it gave before.
    ASSERT_TRUE(pulse.pactl("set-default-sink sink1"));
    EXPECT_EQ(context->default_device(voice::DeviceKind::output)->name, "Orvin Test Headset");
}

TEST_F(AudioIo, ToneOnASinkIsCapturedFromItsMonitor) {
    // Index 1 is the headset in one list and its monitor in the other, the order the test above
    // checks.
    const auto headset = (*context->devices(voice::DeviceKind::output))[1];
    const auto monitor = (*context->devices(voice::DeviceKind::input))[1];
    constexpr double tone_hz = 1000.0;
    // Counts frames across callbacks, so the sine goes on where the last buffer ended; starting
    // each buffer at zero could put jumps in the wave and upset the frequency measured below.
    std::atomic<std::uint64_t> played{0};
    auto output = context->open_output(
        headset, {48000, 2, voice::SampleFormat::F32},
        [&](void* buffer, std::size_t frames) {
            auto* out = static_cast<float*>(buffer);
            for (std::size_t i = 0; i < frames; ++i, ++played) {
                const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * tone_hz * played / 48000.0));
                out[2 * i] = v;
                out[2 * i + 1] = v;
            }
        },
        {});
    ASSERT_TRUE(output) << output.error().message();

    // The callback fills the buffer while the test reads it, hence the lock. Both are declared
    // before the input stream, so they outlive it.
    std::mutex mutex;
    std::vector<float> captured;
    auto input = context->open_input(
        monitor, {48000, 1, voice::SampleFormat::F32},
        [&](const void* samples, std::size_t frames) {
            const auto* in = static_cast<const float*>(samples);
            const std::lock_guard lock(mutex);
            captured.insert(captured.end(), in, in + frames);
        },
        {});
    ASSERT_TRUE(input) << input.error().message();

    // Null sinks deliver in bursts at first; wait for a second of loud audio.
    auto loud_second = [&] {
        const std::lock_guard lock(mutex);
        std::size_t loud = 0;
        // About 74 % of the samples of a sine with amplitude 0.5 exceed 0.2, so 9600 loud ones
        // take some 13000 samples, or 0.27 s at 48 kHz.
        for (float s : captured) loud += std::fabs(s) > 0.2f;
        return loud > 9600;
    };
    ASSERT_TRUE(eventually(loud_second, 15s));
    std::vector<float> copy;
    {
        const std::lock_guard lock(mutex);
        copy = captured;
    }
    // The frequency from the rising zero crossings over the loud part.
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < copy.size(); ++i) {
        // At a zero crossing this tone climbs about 0.065 from one sample to the next, so the 0.05
        // limit lets it through and leaves out faint noise around silence.
        if (copy[i - 1] < 0 && copy[i] >= 0 && std::fabs(copy[i] - copy[i - 1]) > 0.05f) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    ASSERT_GT(crossings, 100u);
    // The crossings bound one period fewer than their number: 101 crossings over 4800 samples give
    // 100 * 48000 / 4800 = 1000 Hz. The check above also keeps the divisor from being zero.
    const double measured_hz = (crossings - 1) * 48000.0 / static_cast<double>(last - first);
    EXPECT_NEAR(measured_hz, tone_hz, 5.0);
}

}  // namespace
}  // namespace orvin::test
