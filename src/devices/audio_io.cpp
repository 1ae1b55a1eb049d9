/*
 * Wraps cubeb's C calls in owned C++ objects that report failures as a Result. A context lists
 * devices and opens streams or a device watch, and each of these shares ownership of the context,
 * so cubeb_destroy() runs after the last of them is gone. cubeb reaches streams and watches
 * through raw user pointers, so what they point to stays at one heap address while registered.
 * Opening goes from open() to start_new(), and resume() takes start_new() again when pause() has
 * closed the stream.
 */
#include "devices/audio_io.hpp"

#include "platform/process.hpp"
#include "platform/sound_system.hpp"

#include <cubeb/cubeb.h>

#include <algorithm>

namespace orvin::voice {
namespace {

cubeb_device_type native_kind(DeviceKind kind) {
    return kind == DeviceKind::input ? CUBEB_DEVICE_TYPE_INPUT : CUBEB_DEVICE_TYPE_OUTPUT;
}

// The mask covers both byte orders of float; a device that prefers anything else counts as I16.
SampleFormat format_of(cubeb_device_fmt format) {
    return (format & CUBEB_DEVICE_FMT_F32_MASK) != 0 ? SampleFormat::F32 : SampleFormat::I16;
}

// Copies the name, but `id` stays borrowed from cubeb's list: the caller has to set `enumeration`,
// or the id dangles once that list is destroyed.
AudioDevice device_of(const cubeb_device_info& info) {
    AudioDevice device;
    device.id = info.devid;
    if (info.friendly_name != nullptr) device.name = info.friendly_name;
    // `preferred` is a set of role bits, so a device that is the default only for voice calls or
    // notifications does not count here.
    device.is_default = (info.preferred & CUBEB_DEVICE_PREF_MULTIMEDIA) != 0;
    device.default_rate = info.default_rate;
    device.min_rate = info.min_rate;
    device.max_rate = info.max_rate;
    device.max_channels = static_cast<std::uint16_t>(info.max_channels);
    device.default_format = format_of(info.default_format);
    return device;
}

cubeb_stream_params stream_params(const StreamFormat& format) {
    cubeb_stream_params params{};
    // Both formats are in native byte order, so the callbacks can read and write samples as plain
    // floats or 16-bit integers.
    params.format = format.format == SampleFormat::F32 ? CUBEB_SAMPLE_FLOAT32NE : CUBEB_SAMPLE_S16NE;
    params.rate = format.rate;
    params.channels = format.channels;
    params.layout = CUBEB_LAYOUT_UNDEFINED;
    params.prefs = CUBEB_STREAM_PREF_NONE;
    return params;
}

}  // namespace

std::string cubeb_error_text(int code) {
    switch (code) {
        case CUBEB_OK: return "CUBEB_OK";
        case CUBEB_ERROR_INVALID_FORMAT: return "CUBEB_ERROR_INVALID_FORMAT";
        case CUBEB_ERROR_INVALID_PARAMETER: return "CUBEB_ERROR_INVALID_PARAMETER";
        case CUBEB_ERROR_NOT_SUPPORTED: return "CUBEB_ERROR_NOT_SUPPORTED";
        case CUBEB_ERROR_DEVICE_UNAVAILABLE: return "CUBEB_ERROR_DEVICE_UNAVAILABLE";
        // Takes in the general CUBEB_ERROR and any code not listed above.
        default: return "CUBEB_ERROR";
    }
}

// The callbacks live at a fixed address for the stream's life: the layer holds a raw pointer.
struct AudioStream::Callbacks {
    InputCallback on_block;
    OutputCallback on_buffer;
    StreamErrorCallback on_error;

    // Serves both directions: a stream is opened with parameters for one side only, and the other
    // side's buffer arrives null. Returning fewer frames than asked would tell cubeb to drain the
    // stream, so the full count goes back even when no callback is set.
    static long data(cubeb_stream*, void* user, const void* input, void* output, long frames) {
        auto* self = static_cast<Callbacks*>(user);
        const auto count = static_cast<std::size_t>(frames);
        if (input != nullptr && self->on_block) self->on_block(input, count);
        if (output != nullptr && self->on_buffer) self->on_buffer(output, count);
        return frames;
    }

    static void state(cubeb_stream*, void* user, cubeb_state state) {
        auto* self = static_cast<Callbacks*>(user);
        // Started, stopped and drained states are passed over, so an ordinary pause or close does
        // not look like a device failure.
        if (state == CUBEB_STATE_ERROR && self->on_error) self->on_error("the audio device reported an error");
    }
};

AudioStream::AudioStream(std::shared_ptr<AudioContext> context, StreamFormat format, Opening opening,
                         std::unique_ptr<Callbacks> callbacks)
    : context_(std::move(context)), format_(format), opening_(std::move(opening)), callbacks_(std::move(callbacks)) {}

AudioStream::~AudioStream() { close(); }

// Does nothing on a stream already closed, so the destructor may follow a pause or a failed start.
// The destructor calls it before any member goes, so `callbacks_` still exists while cubeb winds
// down.
void AudioStream::close() {
    if (stream_ == nullptr) return;
    platform::prepare_sound_thread();
    cubeb_stream_stop(stream_);
    cubeb_stream_destroy(stream_);
    stream_ = nullptr;
}

Result<void> AudioStream::start_new() {
    platform::prepare_sound_thread();
    cubeb_stream_params params = stream_params(format_);
    const bool input = opening_.kind == DeviceKind::input;
    const void* device = opening_.device.id;
    // Null parameters on one side are what make the stream input-only or output-only. The user
    // pointer is the heap object in `callbacks_`, which a reopened stream uses again.
    const int rv = cubeb_stream_init(context_->context_, &stream_, "orvin-mumble-bridge", input ? device : nullptr,
                                     input ? &params : nullptr, input ? nullptr : device, input ? nullptr : &params,
                                     opening_.latency_frames, &Callbacks::data, &Callbacks::state, callbacks_.get());
    if (rv != CUBEB_OK) {
        // A null `stream_` is how close() and resume() recognise that there is no stream.
        stream_ = nullptr;
        return Error(cubeb_error_text(rv));
    }
    if (const int started = cubeb_stream_start(stream_); started != CUBEB_OK) {
        close();
        return Error(cubeb_error_text(started));
    }
    return {};
}

Result<void> AudioStream::pause() {
    if (platform::stopped_stream_keeps_waking) {
        close();
        return {};
    }
    platform::prepare_sound_thread();
    if (const int rv = cubeb_stream_stop(stream_); rv != CUBEB_OK) return Error("stream pause: " + cubeb_error_text(rv));
    return {};
}

// A null `stream_` means that pause() closed it or an earlier reopening failed, so a failed resume
// can be tried again. Otherwise the stopped stream is simply started.
Result<void> AudioStream::resume() {
    if (stream_ == nullptr) {
        if (auto opened = start_new(); !opened) return Error("stream reopen: " + opened.error().message());
        return {};
    }
    platform::prepare_sound_thread();
    if (const int rv = cubeb_stream_start(stream_); rv != CUBEB_OK) return Error("stream resume: " + cubeb_error_text(rv));
    return {};
}

// Shared by registering and unregistering, which have to name the same kinds.
constexpr auto watched_kinds = static_cast<cubeb_device_type>(CUBEB_DEVICE_TYPE_INPUT | CUBEB_DEVICE_TYPE_OUTPUT);

// Runs on cubeb's thread and calls `changed_` unchecked, so a watch needs a callable function.
void DeviceWatch::notify(cubeb*, void* user) { static_cast<DeviceWatch*>(user)->changed_(); }

DeviceWatch::~DeviceWatch() {
    platform::prepare_sound_thread();
    // A null callback unregisters. This happens before the members are destroyed, so `changed_`
    // and the context are still there for a notification under way.
    cubeb_register_device_collection_changed(context_->context_, watched_kinds, nullptr, nullptr);
}

Result<std::unique_ptr<DeviceWatch>> AudioContext::watch_devices(std::function<void()> changed) {
    platform::prepare_sound_thread();
    // Built before registering because its address is the user pointer; returning it moves only
    // the ownership, not the object.
    std::unique_ptr<DeviceWatch> watch(new DeviceWatch(shared_from_this(), std::move(changed)));
    const int rv = cubeb_register_device_collection_changed(context_, watched_kinds, &DeviceWatch::notify, watch.get());
    if (rv != CUBEB_OK) return Error("device watch: " + cubeb_error_text(rv));
    return watch;
}

Result<std::shared_ptr<AudioContext>> AudioContext::create(const std::string& application_name) {
    platform::prepare_sound_thread();
    cubeb* context = nullptr;
    const int rv = cubeb_init(&context, application_name.c_str(), nullptr);
    if (rv != CUBEB_OK) return Error("audio layer init: " + cubeb_error_text(rv));
    // shared_from_this() needs a shared owner from the start, and this is the one place that makes
    // a context.
    return std::shared_ptr<AudioContext>(new AudioContext(context));
}

AudioContext::~AudioContext() {
    platform::prepare_sound_thread();
    cubeb_destroy(context_);
}

Result<std::vector<AudioDevice>> AudioContext::devices(DeviceKind kind) {
    platform::prepare_sound_thread();
    auto collection = std::make_unique<cubeb_device_collection>();
    const int rv = cubeb_enumerate_devices(context_, native_kind(kind), collection.get());
    if (rv != CUBEB_OK) return Error(cubeb_error_text(rv));
    // Device handles point into the list, so the list lives as long as any device taken from it.
    std::shared_ptr<cubeb_device_collection> owner(
        collection.release(), [context = shared_from_this()](cubeb_device_collection* list) {
            // The last device copy may be dropped on any thread, so the deleter readies its own.
            // Its captured context keeps cubeb alive until the list is destroyed.
            platform::prepare_sound_thread();
            cubeb_device_collection_destroy(context->context_, list);
            delete list;
        });
    std::vector<AudioDevice> devices;
    for (std::size_t i = 0; i < owner->count; ++i) {
        // Disabled and unplugged entries are left out, so callers see only devices that are ready
        // for use.
        if (owner->device[i].state != CUBEB_DEVICE_STATE_ENABLED) continue;
        devices.push_back(device_of(owner->device[i]));
        devices.back().enumeration = owner;
    }
    return devices;
}

// The copy returned carries its `enumeration`, so its id outlives the local list. A failed listing
// and a system without a default both give nothing.
std::optional<AudioDevice> AudioContext::default_device(DeviceKind kind) {
    auto all = devices(kind);
    if (!all) return std::nullopt;
    for (const auto& device : *all) {
        if (device.is_default) return device;
    }
    return std::nullopt;
}

Result<std::unique_ptr<AudioStream>> AudioContext::open_input(const AudioDevice& device, StreamFormat format,
                                                              InputCallback on_block, StreamErrorCallback on_error,
                                                              std::optional<std::chrono::microseconds> latency) {
    return open(DeviceKind::input, device, format, std::move(on_block), {}, std::move(on_error), latency);
}

Result<std::unique_ptr<AudioStream>> AudioContext::open_output(const AudioDevice& device, StreamFormat format,
                                                               OutputCallback on_buffer, StreamErrorCallback on_error,
                                                               std::optional<std::chrono::microseconds> latency) {
    return open(DeviceKind::output, device, format, {}, std::move(on_buffer), std::move(on_error), latency);
}

Result<std::unique_ptr<AudioStream>> AudioContext::open(DeviceKind kind, const AudioDevice& device, StreamFormat format,
                                                        InputCallback on_block, OutputCallback on_buffer,
                                                        StreamErrorCallback on_error,
                                                        std::optional<std::chrono::microseconds> wanted_latency) {
    if (format.format != SampleFormat::I16 && format.format != SampleFormat::F32) {
        return Error("unsupported sample format: " + std::string(sample_format_name(format.format)));
    }
    platform::prepare_sound_thread();
    // The layer's minimum is its guess of a safe one; a stream that asks for a latency gets it,
    // shorter or not, as far as the sound system allows.
    std::uint32_t latency = 0;
    if (wanted_latency) {
        // Microseconds to frames: 10 ms at 48000 Hz is 48000 * 10000 / 1000000 = 480. The product
        // is 64-bit because 100 ms would already give 4.8 billion, past 32 bits. The latency must
        // not be negative, as the cast would wrap it.
        latency = static_cast<std::uint32_t>(std::uint64_t{format.rate} * static_cast<std::uint64_t>(wanted_latency->count()) / 1000000);
    } else if (cubeb_stream_params params = stream_params(format);
               cubeb_get_min_latency(context_, &params, &latency) != CUBEB_OK) {
        // Falls back to 10 ms when cubeb gives no minimum: 441 frames at 44100 Hz.
        latency = format.rate / 100;
    }

    auto callbacks = std::make_unique<AudioStream::Callbacks>(
        AudioStream::Callbacks{std::move(on_block), std::move(on_buffer), std::move(on_error)});
    std::unique_ptr<AudioStream> stream(
        new AudioStream(shared_from_this(), format, AudioStream::Opening{kind, device, latency}, std::move(callbacks)));
    if (auto started = stream->start_new(); !started) return started.error();
    return stream;
}

DeviceNames device_names(AudioContext& context, DeviceKind kind) {
    DeviceNames found;
    auto devices = context.devices(kind);
    if (!devices) return found;
    for (const auto& device : *devices) {
        // Devices are told apart by name here, so one without a name is skipped; if it is the
        // default, `default_name` stays empty.
        if (!device.name) continue;
        found.names.push_back(*device.name);
        if (device.is_default && !found.default_name) found.default_name = device.name;
    }
    return found;
}

}  // namespace orvin::voice
