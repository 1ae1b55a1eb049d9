#pragma once
// Which stream format the speakers get: among the device's supported ranges that offer 48 kHz
// in F32 or I16, stereo first, then float before 16-bit, then fewer channels; without such a
// range the device's default configuration is used.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvin::voice {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...: the names used in log lines and errors.
std::string_view sample_format_name(SampleFormat format);

struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// A stream's format as the I/O layer opens it; the layer streams in I16 or F32.
struct StreamFormat {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;

    bool operator==(const StreamFormat&) const = default;
};

// The first range by that order, at 48 kHz; none when no range offers 48 kHz in F32 or I16.
std::optional<StreamFormat> choose_output_format(std::span<const ConfigRange> ranges);

// The ranges a device supports when the I/O layer reports only its channel count and rate
// range: F32 and I16, each with 1 to `max_channels` channels.
std::vector<ConfigRange> output_ranges(std::uint16_t max_channels, std::uint32_t min_rate, std::uint32_t max_rate);

}  // namespace orvin::voice
