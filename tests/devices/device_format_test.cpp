// The playback format choice over the ranges a device reports.
#include "devices/device_format.hpp"

#include <gtest/gtest.h>

namespace orvin::voice {
namespace {

using F = SampleFormat;

// In each of the first three cases the losing range is better on a lower-ranked point: stereo I16
// beats mono F32, six-channel F32 beats mono I16, and only between equal formats do four channels
// beat six.
TEST(DeviceFormat, StereoFirstThenFloatThenFewerChannels) {
    struct Case {
        const char* name;
        std::vector<ConfigRange> ranges;
        std::optional<StreamFormat> chosen;
    };
    // A range gives its channels, lowest and highest rate, and format. It counts only if 48000
    // lies within its rates, so 8000 to 96000 yields 48000 and 44100 alone yields nothing.
    const Case cases[] = {
        {"stereo before float", {{8, 48000, 48000, F::F32}, {2, 48000, 48000, F::I16}, {1, 48000, 48000, F::F32}},
         StreamFormat{48000, 2, F::I16}},
        {"float before fewer channels", {{1, 48000, 48000, F::I16}, {6, 48000, 48000, F::F32}}, StreamFormat{48000, 6, F::F32}},
        {"fewer channels last", {{6, 8000, 96000, F::I16}, {4, 8000, 96000, F::I16}}, StreamFormat{48000, 4, F::I16}},
        {"no 48 kHz: default config", {{2, 44100, 44100, F::F32}}, std::nullopt},
        {"other formats ignored", {{2, 48000, 48000, F::I32}, {2, 48000, 48000, F::U16}}, std::nullopt},
        {"nothing reported", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_output_format(c.ranges), c.chosen) << c.name;
}

TEST(DeviceFormat, EqualRangesKeepTheirOrder) {
    // Two stereo F32 ranges compare equal: the first one listed wins.
    const std::vector<ConfigRange> ranges = {{2, 8000, 192000, F::F32}, {2, 48000, 48000, F::F32}};
    // The first range reaches 192000, yet the rate chosen is still 48000.
    EXPECT_EQ(choose_output_format(ranges), (StreamFormat{48000, 2, F::F32}));
}

TEST(DeviceFormat, RangesBuiltFromReportedLimits) {
    const auto ranges = output_ranges(2, 44100, 48000);
    ASSERT_EQ(ranges.size(), 4u);
    // The upper limit is itself 48000, so the limits are inclusive.
    EXPECT_EQ(choose_output_format(ranges), (StreamFormat{48000, 2, F::F32}));
    // With both limits at 44100 no range holds 48000, so there is no choice.
    EXPECT_EQ(choose_output_format(output_ranges(1, 44100, 44100)), std::nullopt);
    EXPECT_EQ(sample_format_name(F::U16), "U16");
    EXPECT_EQ(sample_format_name(F::F64), "F64");
}

}  // namespace
}  // namespace orvin::voice
