/*
 * Expands a device's channel count and rate span into candidate ranges, drops those that cannot
 * run at the preferred rate, and ranks the rest so that the front one sets the playback format.
 */
#include "devices/device_format.hpp"

#include <algorithm>
#include <array>

namespace orvin::voice {
namespace {

constexpr std::uint32_t preferred_rate = 48000;

bool usable_for_playback(const ConfigRange& range) {
    const bool format_ok = range.format == SampleFormat::F32 || range.format == SampleFormat::I16;
    // Both bounds are inclusive: a device fixed at 48000 passes, one that ends at 44100 does not.
    return format_ok && range.min_rate <= preferred_rate && preferred_rate <= range.max_rate;
}

// Stereo before anything else, then float before 16-bit, then fewer channels.
bool comes_before(const ConfigRange& a, const ConfigRange& b) {
    const bool a_stereo = a.channels == 2;
    const bool b_stereo = b.channels == 2;
    // I16 stereo thus beats F32 mono; equal ranges compare false both ways, as the sort requires.
    if (a_stereo != b_stereo) return a_stereo;
    const bool a_float = a.format == SampleFormat::F32;
    const bool b_float = b.format == SampleFormat::F32;
    if (a_float != b_float) return a_float;
    return a.channels < b.channels;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    // Indexed by enumerator value, so the order must match SampleFormat; at() throws past the last
    // name.
    static constexpr std::array<std::string_view, 10> names = {"I8",  "I16", "I32", "I64", "U8",
                                                               "U16", "U32", "U64", "F32", "F64"};
    return names.at(static_cast<std::size_t>(format));
}

std::optional<StreamFormat> choose_output_format(std::span<const ConfigRange> ranges) {
    std::vector<ConfigRange> kept;
    std::copy_if(ranges.begin(), ranges.end(), std::back_inserter(kept), usable_for_playback);
    std::stable_sort(kept.begin(), kept.end(), comes_before);
    if (kept.empty()) return std::nullopt;
    // Given 1 to 6 channels in both formats, this yields F32 stereo; given one channel, F32 mono.
    return StreamFormat{preferred_rate, kept.front().channels, kept.front().format};
}

std::vector<ConfigRange> output_ranges(std::uint16_t max_channels, std::uint32_t min_rate, std::uint32_t max_rate) {
    std::vector<ConfigRange> ranges;
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16}) {
        // With max_channels 0 nothing is added, and choose_output_format then returns none.
        for (std::uint16_t channels = 1; channels <= max_channels; ++channels) {
            ranges.push_back({channels, min_rate, max_rate, format});
        }
    }
    return ranges;
}

}  // namespace orvin::voice
