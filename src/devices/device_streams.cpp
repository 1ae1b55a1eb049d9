#include "devices/device_streams.hpp"

#include "common/log.hpp"
#include "devices/capture_breaks.hpp"
#include "platform/sound_system.hpp"
#include "playback/device_render.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace orvin::voice {
namespace {

constexpr const char* unknown_name = "<unknown>";

log::Logger logger() { return log::get(log::Target::voice); }

struct DeviceTexts {
    const char* enumeration;  // "input_devices", "output_devices"
    const char* kind;         // "input", "output"
};

constexpr DeviceTexts input_texts{"input_devices", "input"};
constexpr DeviceTexts output_texts{"output_devices", "output"};

// The named device (exact, case-sensitive name), or the system default without a name.
Result<AudioDevice> choose_device(AudioContext& context, DeviceKind kind, const std::optional<std::string>& name,
                                  const DeviceTexts& texts) {
    if (!name) {
        if (auto device = context.default_device(kind)) return *device;
        return Error(std::string("no default ") + texts.kind + " device");
    }
    auto devices = context.devices(kind);
    if (!devices) return Error(std::string(texts.enumeration) + ": " + devices.error().message());
    for (const auto& device : *devices) {
        if (device.name == *name) return device;
    }
    return Error(std::string(texts.kind) + " device '" + *name + "' not found");
}

InterleavedBlock block_of(const void* samples, std::size_t frames, const StreamFormat& format) {
    const std::size_t count = frames * format.channels;
    if (format.format == SampleFormat::F32) return std::span(static_cast<const float*>(samples), count);
    return std::span(static_cast<const std::int16_t*>(samples), count);
}

DeviceBuffer buffer_of(void* samples, std::size_t frames, const StreamFormat& format) {
    const std::size_t count = frames * format.channels;
    if (format.format == SampleFormat::F32) return std::span(static_cast<float*>(samples), count);
    return std::span(static_cast<std::int16_t*>(samples), count);
}

// The chosen range at 48 kHz, else the device's default configuration.
Result<StreamFormat> playback_format(const AudioDevice& device, const std::string& name) {
    const auto ranges = output_ranges(device.max_channels, device.min_rate, device.max_rate);
    if (auto chosen = choose_output_format(ranges)) return *chosen;
    if (device.max_channels == 0 || device.default_rate == 0) {
        return Error("no output config for '" + name + "'", Error("default_output_config: the device reports no channels"));
    }
    return StreamFormat{device.default_rate, device.max_channels, device.default_format};
}

// The shortest periods that stayed free of breaks with both processors of a two-core machine
// busy: in bench_voice_device_periods on PulseAudio, 10 ms of playback latency never broke a
// tone, while 5 and 7.5 ms each did in one of two 20 s runs. Capture starts at 10 ms as well and
// steps to longer periods where the machine breaks it (CapturePeriodChoice). Under Wine's WASAPI
// (device_periods_wine.sh) the engine runs in 10 ms periods whatever a stream asks for, and Wine's
// own way to PulseAudio broke a tone a few times in 20 s at every latency from 5 to 100 ms, busy or
// idle: a longer one buys nothing there, and a step would only reopen the stream. Where the sound
// system does not follow the period asked for, capture keeps the 20 ms it always had, counts no
// breaks and never steps.
constexpr std::chrono::milliseconds first_capture_period =
    platform::sound_period_follows_request ? capture_periods.front() : capture_periods[1];

std::chrono::milliseconds capture_latency(const CaptureTiming& timing) {
    // The sound server hands input over in a quarter of the latency asked for: 2.5 ms blocks at
    // 10 ms, so a frame is at the encoder soon after its last sample. Muted blocks only feed the
    // level meter, and ten readings a second keep it lively.
    return timing.pace == CapturePace::talking ? timing.period : std::chrono::milliseconds{400};
}

// What the output buffers ahead of the speakers: PulseAudio asks for a quarter of it at a time.
constexpr std::chrono::milliseconds playback_latency{10};

CapturePace capture_pace(const state::AudioSettings& settings) {
    return state::microphone_passes(settings) ? CapturePace::talking : CapturePace::muted;
}

}  // namespace

Result<DeviceStream> open_capture(AudioContext& context, const std::optional<std::string>& name,
                                  const CaptureCells& cells, const CaptureTiming& timing, StreamErrorCallback on_failure) {
    auto device = choose_device(context, DeviceKind::input, name, input_texts);
    if (!device) return device.error();
    const std::string device_name = device->name.value_or(unknown_name);
    logger().info("capture device: {}", device_name);
    // The device's own default format; the engine converts later.
    const StreamFormat format{device->default_rate, device->max_channels, device->default_format};
    logger().info("capture format: {} Hz, {} ch, {}", format.rate, format.channels,
                  sample_format_name(format.format));
    auto gather = std::make_shared<CaptureGather>();
    // Breaks matter to the period choice, which is about talking.
    const bool watched = timing.breaks && timing.pace == CapturePace::talking;
    auto watch = watched ? std::make_shared<CaptureBreakWatch>(format.rate) : nullptr;
    auto stream = context.open_input(
        *device, format,
        [cells, gather, format, watch, breaks = timing.breaks](const void* samples, std::size_t frames) {
            if (watch && watch->on_block(frames, std::chrono::steady_clock::now())) breaks->fetch_add(1);
            on_capture_block(cells, *gather, block_of(samples, frames, format), format.channels, format.rate);
        },
        [on_failure = std::move(on_failure)](const std::string& error) {
            logger().warn("capture stream error: {}", error);
            if (on_failure) on_failure(error);
        },
        capture_latency(timing));
    if (!stream) return Error("input stream play", stream.error());
    return DeviceStream{std::move(*stream), device_name};
}

Result<DeviceStream> open_playback(AudioContext& context, const std::optional<std::string>& name,
                                     std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                     std::shared_ptr<Mixer> mixer, StreamErrorCallback on_failure) {
    auto device = choose_device(context, DeviceKind::output, name, output_texts);
    if (!device) return device.error();
    const std::string device_name = device->name.value_or(unknown_name);
    logger().info("playback device: {}", device_name);
    auto format = playback_format(*device, device_name);
    if (!format) return format.error();
    logger().info("playback format: {} Hz, {} ch", format->rate, format->channels);
    if (format->format != SampleFormat::F32 && format->format != SampleFormat::I16) {
        return Error("unsupported playback format: " + std::string(sample_format_name(format->format)));
    }
    auto state = PlaybackState::create(std::move(mixer), format->rate);
    if (!state) return state.error();
    // The state belongs to this stream's callback thread alone.
    auto shared_state = std::make_shared<PlaybackState>(std::move(*state));
    auto stream = context.open_output(
        *device, *format,
        [settings, shared_state, stream_format = *format](void* samples, std::size_t frames) {
            on_playback_buffer(*settings, *shared_state, buffer_of(samples, frames, stream_format),
                               stream_format.channels);
        },
        [on_failure = std::move(on_failure)](const std::string& error) {
            logger().warn("playback stream error: {}", error);
            if (on_failure) on_failure(error);
        },
        playback_latency);
    if (!stream) return Error("playback stream play", stream.error());
    return DeviceStream{std::move(*stream), device_name};
}

Result<DeviceStream> open_first_playback(const OpenPlayback& open,
                                           const std::function<std::vector<std::string>()>& output_names) {
    auto opened = open(std::nullopt);
    if (opened) return opened;
    logger().warn("default output failed: {} — probing alternates", opened.error().message());
    const auto names = output_names();
    for (const auto& name : names) {
        auto alternate = open(name);
        if (alternate) {
            logger().info("playback fallback OK: {}", name);
            return alternate;
        }
        logger().warn("playback alt '{}' failed: {}", name, alternate.error().message());
    }
    return Error("no output device succeeded (tried " + std::to_string(names.size()) + " alternates after default)");
}

Result<DeviceStream> start_playback(AudioContext& context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                      std::shared_ptr<Mixer> mixer, const StreamErrorCallback& on_failure) {
    return open_first_playback(
        [&](const std::optional<std::string>& name) { return open_playback(context, name, settings, mixer, on_failure); },
        [&] { return device_names(context, DeviceKind::output).names; });
}

// The period choice of one capture control, looked at once a second while the microphone talks
// (a muted one wakes nobody for it). The choice is only touched by the one chain of looks.
struct DeviceCaptureControl::Periods : std::enable_shared_from_this<Periods> {
    static constexpr std::chrono::seconds look_every{1};

    Periods(boost::asio::any_io_executor executor, std::shared_ptr<state::BridgeStats> bridge_stats,
            std::shared_ptr<Pace> stream_pace)
        : stats(std::move(bridge_stats)), pace(std::move(stream_pace)), timer(std::move(executor)) {}

    CaptureTiming timing() const { return {pace->load(), period.load(), breaks}; }

    // Starts the looks unless they run or the microphone is muted.
    void watch() {
        if (!breaks || stopped || pace->load() != CapturePace::talking || ticking.exchange(true)) return;
        look_later();
    }

    void look_later() {
        timer.expires_after(look_every);
        timer.async_wait([weak = weak_from_this()](boost::system::error_code error) {
            if (auto self = weak.lock(); self && !error) self->look();
        });
    }

    void look() {
        if (stopped) return;
        if (pace->load() != CapturePace::talking) {
            ticking.store(false);
            watch();  // the microphone may have opened again since
            return;
        }
        if (choice.observe(breaks->load(), std::chrono::steady_clock::now())) use(choice.period());
        look_later();
    }

    void show() const { stats->capture_period_ms.store(static_cast<std::uint32_t>(period.load().count())); }

    void use(std::chrono::milliseconds chosen) {
        period.store(chosen);
        show();
        logger().info("capture period: {} ms", chosen.count());
        if (auto running = follower.lock()) running->reopen();
    }

    CapturePeriodChoice choice{std::chrono::steady_clock::now()};
    // None where the period does not step: the streams then watch for no breaks.
    std::shared_ptr<std::atomic<std::uint64_t>> breaks =
        platform::sound_period_follows_request ? std::make_shared<std::atomic<std::uint64_t>>(0) : nullptr;
    std::atomic<std::chrono::milliseconds> period{first_capture_period};  // of the streams opened from now on
    std::shared_ptr<state::BridgeStats> stats;
    std::shared_ptr<Pace> pace;
    std::weak_ptr<DeviceFollower> follower;  // set once, before the first look
    boost::asio::steady_timer timer;
    std::atomic<bool> ticking{false};
    std::atomic<bool> stopped{false};
};

DeviceCaptureControl::DeviceCaptureControl(std::shared_ptr<DeviceFollower> follower, std::shared_ptr<CaptureChannel> channel,
                                           std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                           std::shared_ptr<Pace> pace, std::shared_ptr<Periods> periods,
                                           boost::asio::any_io_executor recovery)
    : follower_(std::move(follower)),
      channel_(std::move(channel)),
      settings_(std::move(settings)),
      pace_(std::move(pace)),
      periods_(std::move(periods)),
      recovery_(std::move(recovery)) {}

Result<std::shared_ptr<DeviceCaptureControl>> DeviceCaptureControl::start(std::shared_ptr<AudioContext> context,
                                                                         CaptureCells cells,
                                                                         std::shared_ptr<state::BridgeStats> stats,
                                                                         boost::asio::any_io_executor recovery,
                                                                         const std::optional<std::string>& name) {
    auto channel = cells.channel;
    auto settings = cells.settings;
    auto pace = std::make_shared<Pace>(capture_pace(settings->get()));
    auto periods = std::make_shared<Periods>(recovery, stats, pace);
    auto follower = DeviceFollower::create(
        context, DeviceKind::input,
        [context, cells, periods](const std::optional<std::string>& device, StreamErrorCallback on_failure) {
            return open_capture(*context, device, cells, periods->timing(), std::move(on_failure));
        },
        [stats](const std::optional<std::string>& failure) { stats->capture_ok.set(!failure); }, recovery);
    periods->follower = follower;
    if (auto opened = follower->switch_device(name); !opened) return opened.error();
    periods->show();
    periods->watch();
    return std::shared_ptr<DeviceCaptureControl>(new DeviceCaptureControl(std::move(follower), std::move(channel),
                                                                          std::move(settings), std::move(pace),
                                                                          std::move(periods), std::move(recovery)));
}

DeviceCaptureControl::~DeviceCaptureControl() {
    periods_->stopped.store(true);
    follower_->stop();
    channel_->close();
}

std::optional<std::string> DeviceCaptureControl::current_device_name() const {
    std::string name = follower_->device_name();
    if (name.empty()) return std::nullopt;
    return name;
}

Result<std::string> DeviceCaptureControl::switch_device(const std::optional<std::string>& name) {
    return follower_->switch_device(name);
}

void DeviceCaptureControl::settings_changed() {
    const state::AudioSettings now = settings_->get();
    const CapturePace wanted = capture_pace(now);
    if (wanted == CapturePace::muted && !now.hard_mute && pace_->load() == CapturePace::talking) {
        slow_down_after_tail();
        return;
    }
    if (pace_->exchange(wanted) != wanted) follower_->reopen();
    periods_->watch();
}

// A stream opened anew would cut the tail short: the slower pace waits until it has gone through,
// and only if the microphone is still closed then.
void DeviceCaptureControl::slow_down_after_tail() {
    constexpr auto settle = std::chrono::milliseconds{100};  // for the tail's last blocks to come in
    auto timer = std::make_shared<boost::asio::steady_timer>(recovery_, release_tail + periods_->period.load() + settle);
    timer->async_wait([timer, weak = std::weak_ptr<DeviceFollower>(follower_), settings = settings_, pace = pace_](
                          boost::system::error_code error) {
        auto follower = weak.lock();
        if (error || !follower || capture_pace(settings->get()) != CapturePace::muted) return;
        if (pace->exchange(CapturePace::muted) != CapturePace::muted) follower->reopen();
    });
}

std::shared_ptr<DevicePlaybackControl> DevicePlaybackControl::create(
    std::shared_ptr<AudioContext> context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
    std::shared_ptr<Mixer> mixer, PlaybackHealth health, boost::asio::any_io_executor recovery,
    std::chrono::milliseconds rest_after) {
    std::shared_ptr<VoiceArrivals> arrivals(mixer, &mixer->arrivals());
    auto follower = DeviceFollower::create(
        context, DeviceKind::output,
        [context, settings, mixer](const std::optional<std::string>& device, StreamErrorCallback on_failure) {
            return open_playback(*context, device, settings, mixer, std::move(on_failure));
        },
        [health](const std::optional<std::string>& failure) {
            health.stats->playback_ok.set(!failure);
            health.playback_error->set(failure);
        },
        recovery);
    auto rest = PlaybackRest::start(follower, std::move(arrivals), std::move(recovery), rest_after);
    return std::shared_ptr<DevicePlaybackControl>(new DevicePlaybackControl(std::move(follower), std::move(rest)));
}

state::DeviceList list_devices(AudioContext& context, const std::shared_ptr<state::CaptureControl>& capture) {
    auto inputs = device_names(context, DeviceKind::input);
    auto outputs = device_names(context, DeviceKind::output);
    state::DeviceList list{std::move(inputs.default_name), std::move(inputs.names), std::move(outputs.default_name),
                            std::move(outputs.names)};
    if (capture) {
        if (auto running = capture->current_device_name()) list.input_current = running;
    }
    return list;
}

}  // namespace orvin::voice
