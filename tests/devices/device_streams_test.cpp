// The engine's streams on a real PulseAudio daemon with virtual sinks: capture from a monitor,
// playback of a mixed speaker, the output hot swap, and the device lists.
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/wait_until.hpp"
#include "devices/device_streams.hpp"
#include "playback/voice_receive.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace orvin::test {
namespace {
using namespace std::chrono_literals;

// Everything a monitor source hears, as mono floats at 48 kHz.
class MonitorRecorder {
public:
    MonitorRecorder(voice::AudioContext& context, std::size_t monitor_index) {
        const auto monitor = (*context.devices(voice::DeviceKind::input))[monitor_index];
        auto opened = context.open_input(
            monitor, {48000, 1, voice::SampleFormat::F32},
            [this](const void* samples, std::size_t frames) {
                const auto* in = static_cast<const float*>(samples);
                const std::lock_guard lock(mutex_);
                recorded_.insert(recorded_.end(), in, in + frames);
            },
            {});
        if (!opened) throw std::runtime_error(opened.error().message());
        stream_ = std::move(*opened);
    }
    // Samples louder than `threshold` since the last call.
    std::size_t loud_samples(float threshold = 0.05f) {
        const std::lock_guard lock(mutex_);
        std::size_t loud = 0;
        for (float s : recorded_) loud += std::fabs(s) > threshold;
        recorded_.clear();
        return loud;
    }

private:
    std::mutex mutex_;
    std::vector<float> recorded_;
    std::unique_ptr<voice::AudioStream> stream_;
};

class DeviceStreams : public testing::Test {
protected:
    PulseServer pulse{{"Orvin Test Speakers", "Orvin Test Headset"}};
    std::shared_ptr<voice::AudioContext> context = *voice::AudioContext::create("orvin-test");
    std::shared_ptr<Guarded<state::AudioSettings>> settings = std::make_shared<Guarded<state::AudioSettings>>(
        state::AudioSettings{.mute_input = false, .output_gate_open = true});
    std::shared_ptr<voice::Mixer> mixer = std::make_shared<voice::Mixer>(
        std::make_shared<Guarded<state::ListenerPosition>>(), std::make_shared<Guarded<std::string>>("unknown"));

    boost::asio::thread_pool recovery{1};
    voice::PlaybackHealth health{std::make_shared<state::BridgeStats>(),
                                 std::make_shared<Guarded<std::optional<std::string>>>()};

    // Playback on the default output, as the engine starts it.
    std::shared_ptr<voice::DevicePlaybackControl> started_playback(
        std::chrono::milliseconds rest_after = voice::playback_rest_after) {
        auto control =
            voice::DevicePlaybackControl::create(context, settings, mixer, health, recovery.get_executor(), rest_after);
        auto started = voice::start_playback(*context, settings, mixer, control->failure_hook());
        if (!started) throw std::runtime_error(started.error().message());
        control->adopt(std::move(*started));
        return control;
    }

    boost::asio::io_context io;
    voice::CaptureCells capture_cells() {
        return {settings, std::make_shared<std::atomic<std::uint32_t>>(0),
                std::make_shared<voice::CaptureChannel>(io, voice::capture_channel_capacity),
                std::make_shared<std::atomic<std::uint64_t>>(0)};
    }

    // A speaker talking a 440 Hz tone for `seconds`, without position (full level both sides).
    void speaker_talks(double seconds) {
        std::vector<std::int16_t> tone(static_cast<std::size_t>(48000 * seconds));
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000));
        }
        voice::push_speaker_audio(*mixer, 7, tone, {});
    }
    // Keeps the speaker talking while waiting until `observe()` shows `wanted`.
    template <class Observe, class Wanted = bool>
    testing::AssertionResult while_talking(std::string_view what, Observe observe, Wanted wanted = true) {
        return wait_until(what, [&] {
            speaker_talks(0.1);
            std::this_thread::sleep_for(80ms);
            return observe();
        }, wanted, 15s);
    }
    // Keeps the speaker talking until `recorder` hears it.
    testing::AssertionResult heard_on(MonitorRecorder& recorder, std::string_view where) {
        return while_talking(where, [&] { return recorder.loud_samples(); },
                             [](std::size_t loud) { return loud > 2000; });
    }
};

TEST_F(DeviceStreams, CaptureFeedsTheEncoderChannelAndTheLevel) {
    LogCapture logs;
    const voice::CaptureCells cells = capture_cells();
    const auto& channel = cells.channel;
    auto capture = voice::open_capture(*context, std::nullopt, cells);
    ASSERT_TRUE(capture) << capture.error().message();
    EXPECT_EQ(capture->device_name, "Monitor of Orvin Test Speakers");
    // Only the log reports the formats the devices run at.
    EXPECT_TRUE(logs.wait_for("[audio] capture format: "));

    auto playback = voice::open_playback(*context, std::nullopt, settings, mixer);
    ASSERT_TRUE(playback) << playback.error().message();
    EXPECT_TRUE(logs.wait_for("[audio] playback format: 48000 Hz, 2 ch"));
    EXPECT_TRUE(while_talking("the microphone's level", [&] { return cells.mic_level->load(); },
                              [](std::uint32_t level) { return level > 100; }));
    std::size_t blocks = 0;
    while (channel->try_receive([&](boost::system::error_code, voice::CaptureBlock block) {
        EXPECT_GT(block.sample_rate, 0u);
        ++blocks;
    })) {
    }
    EXPECT_GT(blocks, 0u);
}

TEST_F(DeviceStreams, OutputHotSwapMovesTheSound) {
    const auto control = started_playback();
    EXPECT_EQ(control->output_name(), "Orvin Test Speakers");
    MonitorRecorder speakers(*context, 0);
    MonitorRecorder headset(*context, 1);
    ASSERT_TRUE(heard_on(speakers, "the tone on the speakers"));

    auto switched = control->switch_device("Orvin Test Headset");
    ASSERT_TRUE(switched) << switched.error().message();
    EXPECT_EQ(*switched, "Orvin Test Headset");
    EXPECT_EQ(control->output_name(), "Orvin Test Headset");
    speakers.loud_samples();
    EXPECT_TRUE(heard_on(headset, "the tone on the headset"));
    std::this_thread::sleep_for(300ms);
    speakers.loud_samples();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(speakers.loud_samples(), 0u);

    auto refused = control->switch_device("orvin test headset");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "output device 'orvin test headset' not found");
    EXPECT_EQ(control->output_name(), "Orvin Test Headset");
}

// The chosen headset is unplugged while a tone flows: the failure is reported, playback moves to
// the default output, and it returns to the headset when that is plugged in again.
TEST_F(DeviceStreams, AnUnpluggedOutputFallsBackToTheDefaultAndReturns) {
    auto control = started_playback();
    auto watch = context->watch_devices([control] { control->devices_changed(); });
    ASSERT_TRUE(watch) << watch.error().message();
    ASSERT_TRUE(control->switch_device("Orvin Test Headset"));
    MonitorRecorder speakers(*context, 0);
    {
        MonitorRecorder headset(*context, 1);
        ASSERT_TRUE(heard_on(headset, "the tone on the headset"));
    }
    const auto output = [&] { return control->output_name(); };
    ASSERT_TRUE(pulse.remove_sink(1));
    ASSERT_TRUE(while_talking("the output back on the speakers", output, "Orvin Test Speakers"));
    speakers.loud_samples();
    EXPECT_TRUE(heard_on(speakers, "the tone on the speakers"));
    EXPECT_TRUE(health.stats->playback_ok.get());

    ASSERT_TRUE(pulse.add_sink(1, "Orvin Test Headset"));
    EXPECT_TRUE(while_talking("the output on the headset again", output, "Orvin Test Headset"));
    MonitorRecorder headset(*context, 1);
    EXPECT_TRUE(heard_on(headset, "the tone on the headset"));
}

// Nobody talks: the output stream rests (corked at the sound server, so it wakes nobody) and
// the first voice wakes it in time to be heard.
TEST_F(DeviceStreams, TheOutputRestsWhileNobodyTalksAndTheFirstVoiceWakesIt) {
    const auto control = started_playback(1200ms);
    MonitorRecorder speakers(*context, 0);
    ASSERT_TRUE(heard_on(speakers, "the tone on the speakers"));
    const auto corked = [&] { return pulse.has_corked_playback(); };
    EXPECT_FALSE(corked());
    EXPECT_TRUE(wait_until("the output resting", corked, true, 5s));

    speakers.loud_samples();
    speaker_talks(0.1);
    EXPECT_TRUE(wait_until("the output woken", corked, false, 1s));
    EXPECT_TRUE(heard_on(speakers, "the tone on the speakers"));
    EXPECT_TRUE(health.stats->playback_ok.get());
}

// While nothing can play, the status says so and why.
TEST_F(DeviceStreams, AFailureWithNothingToFallBackOnIsReported) {
    auto control = started_playback();
    ASSERT_TRUE(pulse.remove_sink(0));
    ASSERT_TRUE(pulse.remove_sink(1));
    // The error is set after playback_ok is cleared.
    ASSERT_TRUE(wait_until("the playback error", [&] { return health.playback_error->get().value_or(""); },
                           [](const std::string& error) {
                               return error.find("playback device lost: Orvin Test Speakers") != std::string::npos;
                           }));
    EXPECT_FALSE(health.stats->playback_ok.get());
}

// The chosen microphone is unplugged: the failure shows in capture_ok, capture moves to the
// default input and hears what plays there, and it returns to the microphone when that is back.
TEST_F(DeviceStreams, AnUnpluggedMicrophoneFallsBackToTheDefaultAndReturns) {
    const voice::CaptureCells cells = capture_cells();
    auto started = voice::DeviceCaptureControl::start(context, cells, health.stats, recovery.get_executor(),
                                                      "Monitor of Orvin Test Headset");
    ASSERT_TRUE(started) << started.error().message();
    const std::shared_ptr<voice::DeviceCaptureControl> control = *started;
    auto watch = context->watch_devices([control] { control->devices_changed(); });
    ASSERT_TRUE(watch) << watch.error().message();
    EXPECT_TRUE(health.stats->capture_ok.get());
    const auto playback = started_playback();  // the tone plays on the default speakers

    const auto input = [&] { return control->current_device_name(); };
    ASSERT_TRUE(pulse.remove_sink(1));
    ASSERT_TRUE(wait_until("the input back on the default", input,
                           std::optional<std::string>("Monitor of Orvin Test Speakers")));
    EXPECT_TRUE(health.stats->capture_ok.get());
    cells.mic_level->store(0);
    EXPECT_TRUE(while_talking("the microphone's level", [&] { return cells.mic_level->load(); },
                              [](std::uint32_t level) { return level > 100; }));

    ASSERT_TRUE(pulse.add_sink(1, "Orvin Test Headset"));
    EXPECT_TRUE(wait_until("the input on the headset again", input,
                           std::optional<std::string>("Monitor of Orvin Test Headset")));
}

// The longest block, in ms, the capture stream handed to the encoder since the last call.
double longest_block_ms(voice::CaptureChannel& channel) {
    double longest = 0;
    while (channel.try_receive([&](boost::system::error_code, voice::CaptureBlock block) {
        longest = std::max(longest, 1000.0 * static_cast<double>(block.samples.size()) / block.sample_rate);
        voice::recycle(std::move(block));
    })) {
    }
    return longest;
}

// Muted, the microphone stream wakes the process every 100 ms, which only the level meter needs;
// once the settings say it passes audio, the stream comes back with 10 ms blocks for the encoder.
// (A monitor with nothing playing into its sink: the sink then runs at the pace the capture asks.)
TEST_F(DeviceStreams, AMutedMicrophoneRunsAtASlowerPaceUntilItPassesAudio) {
    settings->with([](state::AudioSettings& s) { s.mute_input = true; });
    const voice::CaptureCells cells = capture_cells();
    auto started = voice::DeviceCaptureControl::start(context, cells, health.stats, recovery.get_executor(),
                                                      "Monitor of Orvin Test Headset");
    ASSERT_TRUE(started) << started.error().message();
    const std::shared_ptr<voice::DeviceCaptureControl> control = *started;
    const auto longest_block_in = [&](std::chrono::milliseconds span) {
        longest_block_ms(*cells.channel);
        std::this_thread::sleep_for(span);
        return longest_block_ms(*cells.channel);
    };

    // Unmuted behind the control's back: the blocks show the pace the stream was opened with
    // (100 ms device blocks, handed over in slices of 1,024 samples, over 20 ms).
    settings->with([](state::AudioSettings& s) { s.mute_input = false; });
    const auto longest_block = [&] { return longest_block_in(300ms); };
    EXPECT_TRUE(wait_until("blocks of the slow pace", longest_block, [](double ms) { return ms >= 20.0; }));

    control->settings_changed();
    EXPECT_TRUE(wait_until("blocks of 10 ms", longest_block, [](double ms) { return ms > 0.0 && ms <= 12.0; }));
    EXPECT_EQ(control->current_device_name(), "Monitor of Orvin Test Headset");
    EXPECT_TRUE(health.stats->capture_ok.get());
}

TEST_F(DeviceStreams, ListsNameTheDefaultsAndTheRunningInput) {
    auto before = voice::list_devices(*context, nullptr);
    EXPECT_EQ(before.input_current, "Monitor of Orvin Test Speakers");
    EXPECT_EQ(before.output_current, "Orvin Test Speakers");
    EXPECT_EQ(before.output_devices, (std::vector<std::string>{"Orvin Test Speakers", "Orvin Test Headset"}));

    auto started = voice::DeviceCaptureControl::start(context, capture_cells(), health.stats, recovery.get_executor(),
                                                      "Monitor of Orvin Test Headset");
    ASSERT_TRUE(started) << started.error().message();
    const std::shared_ptr<voice::DeviceCaptureControl> control = *started;
    EXPECT_EQ(voice::list_devices(*context, control).input_current, "Monitor of Orvin Test Headset");

    auto missing = control->switch_device("No Such Mic");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "input device 'No Such Mic' not found");
    EXPECT_EQ(control->current_device_name(), "Monitor of Orvin Test Headset");
}

// Stands in for output devices that refuse to open, which a PulseAudio null sink never does.
TEST(PlaybackFallback, TriesEveryOutputByNameAfterTheDefault) {
    LogCapture logs;
    std::vector<std::string> tried;
    const std::vector<std::string> outputs = {"Speakers", "Headset", "HDMI"};
    auto open_failing_except = [&](const std::string& working) {
        return [&tried, working](const std::optional<std::string>& name) -> Result<voice::DeviceStream> {
            tried.push_back(name.value_or("(default)"));
            if (name == working) return voice::DeviceStream{nullptr, *name};
            return Error("device busy");
        };
    };
    auto opened = voice::open_first_playback(open_failing_except("Headset"), [&] { return outputs; });
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->device_name, "Headset");
    EXPECT_EQ(tried, (std::vector<std::string>{"(default)", "Speakers", "Headset"}));
    EXPECT_EQ(logs.count("[audio] default output failed: device busy — probing alternates"), 1u);
    EXPECT_EQ(logs.count("[audio] playback alt 'Speakers' failed: device busy"), 1u);
    EXPECT_EQ(logs.count("[audio] playback fallback OK: Headset"), 1u);

    tried.clear();
    auto none = voice::open_first_playback(open_failing_except("Nothing"), [&] { return outputs; });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no output device succeeded (tried 3 alternates after default)");
    EXPECT_EQ(tried.size(), 4u);
}

TEST(DeviceStreamsWithoutDevices, PlaybackFallbackReportsWhatItTried) {
    PulseServer pulse{{}};
    LogCapture logs;
    auto context = *voice::AudioContext::create("orvin-test");
    auto mixer = std::make_shared<voice::Mixer>(std::make_shared<Guarded<state::ListenerPosition>>(),
                                                std::make_shared<Guarded<std::string>>("unknown"));
    auto started = voice::start_playback(*context, std::make_shared<Guarded<state::AudioSettings>>(), mixer);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "no output device succeeded (tried 0 alternates after default)");
    EXPECT_TRUE(logs.wait_for("[audio] default output failed: no default output device — probing alternates"));
    boost::asio::io_context io;
    voice::CaptureCells cells{std::make_shared<Guarded<state::AudioSettings>>(),
                              std::make_shared<std::atomic<std::uint32_t>>(0),
                              std::make_shared<voice::CaptureChannel>(io, voice::capture_channel_capacity),
                              std::make_shared<std::atomic<std::uint64_t>>(0)};
    auto capture = voice::open_capture(*context, std::nullopt, cells);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().message(), "no default input device");
}

}  // namespace
}  // namespace orvin::test
