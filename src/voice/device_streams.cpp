/*
 * Opens the capture and playback streams and keeps them going while devices are switched, lost or
 * plugged back in. Opening picks a device, then a format, then starts a stream whose callback
 * hands each raw buffer to on_capture_block or on_playback_buffer. A switch opens the new stream
 * first and exchanges it into a guarded pointer afterwards, so a failed open leaves the running
 * stream in place. A playback failure is posted to the recovery strand, where the lost stream is
 * dropped and another is opened. The generation counter ties each failure callback to its stream,
 * so failure_hook() has to be taken before the open and adopt() called after it.
 */
#include "voice/device_streams.hpp"

#include "common/log.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace orvin::voice {
namespace {

// Takes the place of a name the layer could not give, both in the log and as the stream's
// device_name.
constexpr const char* unknown_name = "<unknown>";

spdlog::logger& logger() { return log::get(log::Target::voice); }

// The words that differ between the two directions in error texts, so that choose_device serves
// both.
struct DeviceTexts {
    const char* enumeration;  // "input_devices", "output_devices"
    const char* kind;         // "input", "output"
};

constexpr DeviceTexts input_texts{"input_devices", "input"};
constexpr DeviceTexts output_texts{"output_devices", "output"};

// The named device (exact, case-sensitive name), or the system default without a name.
Result<AudioDevice> choose_device(AudioContext& context, DeviceKind kind, const std::optional<std::string>& name,
                                  const DeviceTexts& texts) {
    // Without a name the list is not enumerated at all, so an enumeration error cannot get in the
    // way of the default device.
    if (!name) {
        if (auto device = context.default_device(kind)) return *device;
        return Error(std::string("no default ") + texts.kind + " device");
    }
    auto devices = context.devices(kind);
    if (!devices) return Error(std::string(texts.enumeration) + ": " + devices.error().message());
    for (const auto& device : *devices) {
        // The device's name is optional; one without a name equals no string and so is not picked
        // here. Of two devices with the same name the first listed wins.
        if (device.name == *name) return device;
    }
    return Error(std::string(texts.kind) + " device '" + *name + "' not found");
}

// A view over the layer's memory, not a copy, so it must not be kept after the callback returns.
// The span counts samples, not frames: 480 frames of 2 channels make 960.
InterleavedBlock block_of(const void* samples, std::size_t frames, const StreamFormat& format) {
    const std::size_t count = frames * format.channels;
    if (format.format == SampleFormat::F32) return std::span(static_cast<const float*>(samples), count);
    return std::span(static_cast<const std::int16_t*>(samples), count);
}

// The writable counterpart of block_of. Whatever is not F32 is taken as I16, which holds for
// playback because open_playback refuses other formats before it opens a stream.
DeviceBuffer buffer_of(void* samples, std::size_t frames, const StreamFormat& format) {
    const std::size_t count = frames * format.channels;
    if (format.format == SampleFormat::F32) return std::span(static_cast<float*>(samples), count);
    return std::span(static_cast<std::int16_t*>(samples), count);
}

// The chosen range at 48 kHz, else the device's default configuration.
Result<StreamFormat> playback_format(const AudioDevice& device, const std::string& name) {
    const auto ranges = output_ranges(device.max_channels, device.min_rate, device.max_rate);
    if (auto chosen = choose_output_config(ranges)) return StreamFormat{chosen->rate, chosen->channels, chosen->format};
    // A format with no channels or a rate of zero cannot carry sound, and the rate goes into the
    // resampler's ratio later, so this ends here with an error.
    if (device.max_channels == 0 || device.default_rate == 0) {
        return Error("no output config for '" + name + "'", Error("default_output_config: the device reports no channels"));
    }
    return StreamFormat{device.default_rate, device.max_channels, device.default_format};
}

// One enumeration: the readable names in the layer's order, and the default device's name.
struct NamedDevices {
    std::vector<std::string> names;
    // Stays empty when no device is marked as default, and also when the default one has no name.
    std::optional<std::string> default_name;
};

NamedDevices named_devices(AudioContext& context, DeviceKind kind) {
    NamedDevices named;
    auto devices = context.devices(kind);
    // A failed enumeration gives empty names instead of an error, so callers see the same result
    // as on a machine without devices.
    if (!devices) return named;
    for (const auto& device : *devices) {
        // Unnamed devices are left out, as choose_device could not find them again by name.
        if (device.name) named.names.push_back(*device.name);
    }
    const auto is_default = [](const AudioDevice& device) { return device.is_default; };
    if (auto it = std::find_if(devices->begin(), devices->end(), is_default); it != devices->end()) {
        named.default_name = it->name;
    }
    return named;
}

}  // namespace

// Each step that fails returns its error before a stream exists, so the caller has nothing to
// undo. The device name travels with the stream because current_device_name() and switch_device()
// report it later.
Result<CaptureStream> open_capture(AudioContext& context, const std::optional<std::string>& name,
                                   const CaptureCells& cells) {
    auto device = choose_device(context, DeviceKind::input, name, input_texts);
    if (!device) return device.error();
    const std::string device_name = device->name.value_or(unknown_name);
    logger().info("[audio] capture device: {}", device_name);
    // The device's own default format; the engine converts later.
    const StreamFormat format{device->default_rate, device->max_channels, device->default_format};
    logger().info("[audio] capture format: {} Hz, {} ch, {}", format.rate, format.channels,
                  sample_format_name(format.format));
    // The callback outlives this call, so it captures the cells and the format by value and not
    // the reference parameters.
    auto stream = context.open_input(
        *device, format,
        [cells, format](const void* samples, std::size_t frames) {
            on_capture_block(cells, block_of(samples, frames, format), format.channels, format.rate);
        },
        [](const std::string& error) { logger().warn("[audio] capture stream error: {}", error); });
    if (!stream) return Error("input stream play", stream.error());
    return CaptureStream{std::move(*stream), device_name};
}

// Prepares everything the callback needs, the format and the PlaybackState with its resampler,
// before the stream is opened, since the callback may run as soon as the stream starts.
Result<PlaybackStream> open_playback(AudioContext& context, const std::optional<std::string>& name,
                                     std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                     std::shared_ptr<Mixer> mixer, StreamErrorCallback on_failure) {
    auto device = choose_device(context, DeviceKind::output, name, output_texts);
    if (!device) return device.error();
    const std::string device_name = device->name.value_or(unknown_name);
    logger().info("[audio] playback device: {}", device_name);
    auto format = playback_format(*device, device_name);
    if (!format) return format.error();
    logger().info("[audio] playback format: {} Hz, {} ch", format->rate, format->channels);
    // buffer_of and the sample writing in the mixer know just these two formats. The device's
    // default configuration can bring in another one when no range was chosen.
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
            logger().warn("[audio] playback stream error: {}", error);
            // The header's default argument is an empty function, and calling an empty
            // std::function throws.
            if (on_failure) on_failure(error);
        });
    if (!stream) return Error("playback stream play", stream.error());
    return PlaybackStream{std::move(*stream), device_name};
}

// The opener and the name list come in as functions, so the fallback order does not depend on an
// AudioContext. The names are asked for after the default has failed, which spares the enumeration
// in the normal case.
Result<PlaybackStream> open_first_playback(const OpenPlayback& open,
                                           const std::function<std::vector<std::string>()>& output_names) {
    auto opened = open(std::nullopt);
    if (opened) return opened;
    logger().warn("[audio] default output failed: {} — probing alternates", opened.error().message());
    const auto names = output_names();
    for (const auto& name : names) {
        auto alternate = open(name);
        if (alternate) {
            logger().info("[audio] playback fallback OK: {}", name);
            return alternate;
        }
        logger().warn("[audio] playback alt '{}' failed: {}", name, alternate.error().message());
    }
    // The single errors are in the log; the returned text has just the count. Three listed outputs
    // that all fail give "tried 3 alternates after default".
    return Error("no output device succeeded (tried " + std::to_string(names.size()) + " alternates after default)");
}

Result<PlaybackStream> start_playback(AudioContext& context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                      std::shared_ptr<Mixer> mixer, const StreamErrorCallback& on_failure) {
    // Capturing by reference is enough because both functions are called before
    // open_first_playback returns. Settings and mixer are copied for each attempt, not moved,
    // since another attempt may follow.
    return open_first_playback(
        [&](const std::optional<std::string>& name) { return open_playback(context, name, settings, mixer, on_failure); },
        [&] { return named_devices(context, DeviceKind::output).names; });
}

DeviceCaptureControl::DeviceCaptureControl(std::shared_ptr<AudioContext> context, CaptureCells cells, CaptureStream stream)
    : context_(std::move(context)), cells_(std::move(cells)), current_(std::make_shared<CaptureStream>(std::move(stream))) {}

DeviceCaptureControl::~DeviceCaptureControl() {
    current_.set(nullptr);
    // A closed channel makes async_receive in run_encoder return an error, which is how that
    // coroutine leaves its loop.
    cells_.channel->close();
}

std::optional<std::string> DeviceCaptureControl::current_device_name() const {
    // The name is copied under the guard, so a switch on another thread cannot release the stream
    // while it is being read.
    return current_.with([](const auto& stream) -> std::optional<std::string> {
        if (!stream) return std::nullopt;
        return stream->device_name;
    });
}

// The new stream gets the same cells as the old one, so the encoder goes on reading the same
// channel and notices a switch just by a changed sample rate in the blocks.
Result<std::string> DeviceCaptureControl::switch_device(const std::optional<std::string>& name) {
    auto opened = open_capture(*context_, name, cells_);
    if (!opened) return opened.error();
    auto fresh = std::make_shared<CaptureStream>(std::move(*opened));
    const std::string device_name = fresh->device_name;
    // The old stream is released after the lock, so its stop does not wait under it.
    auto old = current_.with([&](auto& stream) { return std::exchange(stream, fresh); });
    // The tag marks the string as the value, since an Error can be built from a string too.
    return Result<std::string>(boost::system::in_place_value, device_name);
}

// The strand makes the posted jobs, stream_failed and the check in devices_changed, run one at a
// time. switch_device runs on its caller's thread instead, so the members they share are guarded
// or atomic.
DevicePlaybackControl::DevicePlaybackControl(std::shared_ptr<AudioContext> context,
                                             std::shared_ptr<Guarded<state::AudioSettings>> settings,
                                             std::shared_ptr<Mixer> mixer, PlaybackHealth health,
                                             boost::asio::any_io_executor recovery)
    : context_(std::move(context)),
      settings_(std::move(settings)),
      mixer_(std::move(mixer)),
      health_(std::move(health)),
      recovery_(boost::asio::make_strand(std::move(recovery))) {}

// The constructor is private, so make_shared cannot reach it. The object has to be owned by a
// shared_ptr: failure_hook() relies on weak_from_this(), and shared_from_this() in
// devices_changed() throws without an owner.
std::shared_ptr<DevicePlaybackControl> DevicePlaybackControl::create(
    std::shared_ptr<AudioContext> context, std::shared_ptr<Guarded<state::AudioSettings>> settings,
    std::shared_ptr<Mixer> mixer, PlaybackHealth health, boost::asio::any_io_executor recovery) {
    return std::shared_ptr<DevicePlaybackControl>(new DevicePlaybackControl(
        std::move(context), std::move(settings), std::move(mixer), std::move(health), std::move(recovery)));
}

std::string DevicePlaybackControl::output_name() const { return name_.get(); }

// The choice is stored after the open succeeded, so a name that does not open does not replace the
// earlier one. No name clears the choice back to the system default. Recovery calls open_and_swap
// directly and so leaves the choice alone, which lets devices_changed return to it.
Result<std::string> DevicePlaybackControl::switch_device(const std::optional<std::string>& name) {
    auto switched = open_and_swap(name);
    if (switched) chosen_.set(name);
    return switched;
}

StreamErrorCallback DevicePlaybackControl::failure_hook() {
    // The hook is made before its stream is adopted, so it carries the number adopt() will reach:
    // with generation 4 running it holds 5, and adopt() raises the counter to 5. The pointer is
    // weak because this object owns the stream that owns the callback; a shared one would form a
    // cycle that is never freed.
    return [weak = weak_from_this(), generation = generation_.load() + 1](const std::string& error) {
        if (auto self = weak.lock()) {
            // Posted and not handled in place, because stream_failed releases the very stream
            // whose callback is running here.
            boost::asio::post(self->recovery_, [self, generation, error] { self->stream_failed(generation, error); });
        }
    };
}

// The stream opened with the latest failure_hook() becomes the running one; the old stream is
// released after the locks, so its stop does not wait under them.
std::string DevicePlaybackControl::adopt(PlaybackStream stream) {
    // Counted before the exchange, so a failure the old stream reports while it is being replaced
    // no longer matches and is dropped.
    generation_.fetch_add(1);
    auto fresh = std::make_shared<PlaybackStream>(std::move(stream));
    const std::string device_name = fresh->device_name;
    auto old = current_.with([&](auto& running) { return std::exchange(running, fresh); });
    name_.set(device_name);
    // From here on the marks set by report_lost are taken back: the flag, the health value and the
    // error text.
    failed_.store(false);
    health_.stats->playback_ok.set(true);
    health_.playback_error->set(std::nullopt);
    return device_name;
}

// Each open has its own hook. A failed open leaves the generation as it was, so the next attempt's
// hook carries the same number again.
Result<std::string> DevicePlaybackControl::open_and_swap(const std::optional<std::string>& name) {
    auto opened = open_playback(*context_, name, settings_, mixer_, failure_hook());
    if (!opened) return opened.error();
    return Result<std::string>(boost::system::in_place_value, adopt(std::move(*opened)));
}

void DevicePlaybackControl::stream_failed(std::uint64_t generation, const std::string& error) {
    if (generation != generation_.load()) return;  // a stream already replaced
    // Reported before the reopening, so that a recovery that fails leaves the loss on record; a
    // later adopt() clears it.
    report_lost(error);
    // The pointer is taken out under the lock and released outside it. Unlike in a switch, the
    // lost stream goes before the new one is opened, so the device is not held twice.
    auto old = current_.with([](auto& stream) { return std::exchange(stream, nullptr); });
    old.reset();
    recover();
}

void DevicePlaybackControl::report_lost(const std::string& why) {
    // name_ is not cleared on a loss: output_name() goes on giving the lost device until adopt()
    // stores another name.
    const std::string lost = name_.get();
    logger().warn("[audio] playback device lost: {} ({})", lost, why);
    failed_.store(true);
    health_.stats->playback_ok.set(false);
    health_.playback_error->set("playback device lost: " + lost + ": " + why);
}

// The chosen device when it is there, else the system default.
void DevicePlaybackControl::recover() {
    const auto chosen = chosen_.get();
    const std::optional<std::string> target = chosen && chosen_is_present() ? chosen : std::nullopt;
    if (auto reopened = open_and_swap(target); reopened) {
        logger().info("[audio] playback resumed on {}", *reopened);
    } else {
        logger().warn("[audio] playback not resumed: {}", reopened.error().message());
    }
}

// Having no choice counts as present, as it stands for the system default and not for a device
// that could be missing.
bool DevicePlaybackControl::chosen_is_present() {
    const auto chosen = chosen_.get();
    return !chosen || is_output_present(*chosen);
}

bool DevicePlaybackControl::is_output_present(const std::string& name) {
    const auto names = named_devices(*context_, DeviceKind::output).names;
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A sound server may move a stream off a device that goes away by itself (PulseAudio does), so
// the device list, not only a stream failure, tells that the device is gone.
void DevicePlaybackControl::devices_changed() {
    // The job holds a shared pointer, so the control stays alive until the check has run.
    boost::asio::post(recovery_, [self = shared_from_this()] {
        // report_lost sets failed_, so the test at the end of this same job starts the recovery.
        // Once a loss is reported it is not reported again for each further change.
        if (!self->failed_.load() && !self->is_output_present(self->name_.get())) {
            self->report_lost("the device is no longer listed");
        }
        const auto chosen = self->chosen_.get();
        // Example: the player chose "Headset", it vanished and playback moved to "Speakers". When
        // "Headset" is listed again, the running name differs from the chosen one and the chosen
        // one is present, so recover() moves back.
        const bool back_to_chosen = chosen && self->name_.get() != *chosen && self->chosen_is_present();
        if (self->failed_.load() || back_to_chosen) self->recover();
    });
}

state::DeviceList list_devices(AudioContext& context, const std::shared_ptr<state::CaptureControl>& capture) {
    auto inputs = named_devices(context, DeviceKind::input);
    auto outputs = named_devices(context, DeviceKind::output);
    state::DeviceList list{std::move(inputs.default_name), std::move(inputs.names), std::move(outputs.default_name),
                            std::move(outputs.names)};
    // The control may be null, and one without a stream gives no name; in both cases the default
    // input stays in the list.
    if (capture) {
        if (auto running = capture->current_device_name()) list.input_current = running;
    }
    return list;
}

}  // namespace orvin::voice
