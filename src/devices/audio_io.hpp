#pragma once
// The audio device I/O layer over cubeb (WASAPI on Windows, PulseAudio on Linux): device lists
// with their defaults and limits, and input and output streams whose callbacks run on the
// layer's own threads. Every handle is owned: a stream stops before it is destroyed, and the
// context outlives its streams. Any thread may call in: each call first readies its thread for
// the system's sound API (COM on Windows).
#include "common/error.hpp"
#include "devices/device_format.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct cubeb;
struct cubeb_stream;

namespace orvin::voice {

enum class DeviceKind { input, output };

struct AudioDevice {
    const void* id = nullptr;          // the layer's device handle, owned by `enumeration`
    std::shared_ptr<const void> enumeration;  // keeps the list that owns `id` alive
    std::optional<std::string> name;   // the friendly name; absent when unreadable
    bool is_default = false;
    std::uint32_t default_rate = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::uint16_t max_channels = 0;
    SampleFormat default_format = SampleFormat::F32;
};

// Input: interleaved samples of one block. Output: the buffer to fill, interleaved.
using InputCallback = std::function<void(const void* samples, std::size_t frames)>;
using OutputCallback = std::function<void(void* samples, std::size_t frames)>;
using StreamErrorCallback = std::function<void(const std::string& error)>;

class AudioContext;

// While it lives, `changed` runs (on the layer's thread) whenever devices come or go.
class DeviceWatch {
public:
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

private:
    friend class AudioContext;
    DeviceWatch(std::shared_ptr<AudioContext> context, std::function<void()> changed)
        : context_(std::move(context)), changed_(std::move(changed)) {}
    static void notify(cubeb*, void* user);

    std::shared_ptr<AudioContext> context_;
    std::function<void()> changed_;
};

class AudioStream {
public:
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    const StreamFormat& format() const noexcept { return format_; }
    // A paused stream runs no callbacks and costs the sound system nothing until resumed: where a
    // stopped stream still wakes the sound system (platform/sound_system.hpp), pausing closes
    // it and resuming opens it anew on the same device, with the same callbacks.
    Result<void> pause();
    Result<void> resume();

private:
    friend class AudioContext;
    struct Callbacks;
    // What the stream was opened with, to open it again.
    struct Opening {
        DeviceKind kind;
        AudioDevice device;  // holds its enumeration, so the layer's device id stays valid
        std::uint32_t latency_frames;
    };
    AudioStream(std::shared_ptr<AudioContext> context, StreamFormat format, Opening opening,
                std::unique_ptr<Callbacks> callbacks);
    // Builds and starts the layer's stream; none is left on failure.
    Result<void> start_new();
    void close();

    std::shared_ptr<AudioContext> context_;  // the context must outlive the stream
    StreamFormat format_;
    Opening opening_;
    std::unique_ptr<Callbacks> callbacks_;
    cubeb_stream* stream_ = nullptr;
};

class AudioContext : public std::enable_shared_from_this<AudioContext> {
public:
    static Result<std::shared_ptr<AudioContext>> create(const std::string& application_name);
    ~AudioContext();
    AudioContext(const AudioContext&) = delete;
    AudioContext& operator=(const AudioContext&) = delete;

    // In the layer's enumeration order.
    Result<std::vector<AudioDevice>> devices(DeviceKind kind);
    // The system default device of that kind, when there is one.
    std::optional<AudioDevice> default_device(DeviceKind kind);

    // Builds and starts a stream; the error texts are the layer's, the callers wrap them. A
    // stream asks for `latency` when given, else for the layer's minimum.
    Result<std::unique_ptr<AudioStream>> open_input(const AudioDevice& device, StreamFormat format, InputCallback on_block,
                                                    StreamErrorCallback on_error,
                                                    std::optional<std::chrono::microseconds> latency = std::nullopt);
    Result<std::unique_ptr<AudioStream>> open_output(const AudioDevice& device, StreamFormat format,
                                                     OutputCallback on_buffer, StreamErrorCallback on_error,
                                                     std::optional<std::chrono::microseconds> latency = std::nullopt);

    // One watch at a time per context; fails where the layer cannot report device changes.
    Result<std::unique_ptr<DeviceWatch>> watch_devices(std::function<void()> changed);

private:
    explicit AudioContext(cubeb* context) : context_(context) {}
    Result<std::unique_ptr<AudioStream>> open(DeviceKind kind, const AudioDevice& device, StreamFormat format,
                                              InputCallback on_block, OutputCallback on_buffer,
                                              StreamErrorCallback on_error,
                                              std::optional<std::chrono::microseconds> latency);
    friend class DeviceWatch;
    friend class AudioStream;
    cubeb* context_;
};

// "CUBEB_ERROR_DEVICE_UNAVAILABLE" and the like, for the layer's result codes.
std::string cubeb_error_text(int code);

// The readable names of the devices of a kind, in the layer's order, and which of them is the
// system's default; nothing when the layer cannot list them.
struct DeviceNames {
    std::vector<std::string> names;
    std::optional<std::string> default_name;
};
DeviceNames device_names(AudioContext& context, DeviceKind kind);

}  // namespace orvin::voice
