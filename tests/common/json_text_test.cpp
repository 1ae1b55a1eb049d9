/*
 * Pins the JSON text the bridge writes: floats as the shortest digits that read back to the same
 * value, and objects in the order their members were added, both compact and indented.
 */
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace orvin {
namespace {

TEST(JsonText, FloatsInShortestRoundTripForm) {
    struct Case {
        float value;
        const char* text;
    };
    // Whole numbers keep a ".0", and infinity and NaN become null because JSON has no number for
    // them.
    const Case cases[] = {
        {1.0f, "1.0"},          {4.0f, "4.0"},        {10000.0f, "10000.0"}, {1.1f, "1.1"},
        {0.0f, "0.0"},          {-0.0f, "-0.0"},      {0.001f, "0.001"},     {2100.0f, "2100.0"},
        {0.714375f, "0.714375"}, {-2.5f, "-2.5"},     {1e-7f, "1e-7"},       {1.5e20f, "1.5e20"},
        {16777216.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::f32(c.value), c.text) << c.text;
}

TEST(JsonText, EveryFloatTextReadsBackToTheSameValue) {
    // Walks bit patterns from the smallest subnormal up to just below infinity (0x7F800000), 136
    // positive samples across all magnitudes.
    for (std::uint32_t bits = 0x00000001; bits < 0x7F800000; bits += 0x00F0F0F1) {
        float value;
        std::memcpy(&value, &bits, 4);
        EXPECT_EQ(std::strtof(json::f32(value).c_str(), nullptr), value) << json::f32(value);
    }
}

TEST(JsonText, ObjectsKeepMemberOrder) {
    json::ObjectText object;
    // An empty optional is written as null, not left out.
    object.add("b", true).add("a", std::optional<std::string>{}).add("q", std::string_view("say \"hi\"\n"));
    EXPECT_EQ(object.compact(), R"({"b":true,"a":null,"q":"say \"hi\"\n"})");
    EXPECT_EQ(object.pretty(), "{\n  \"b\": true,\n  \"a\": null,\n  \"q\": \"say \\\"hi\\\"\\n\"\n}");
    EXPECT_EQ(json::ObjectText().compact(), "{}");
}

}  // namespace
}  // namespace orvin
