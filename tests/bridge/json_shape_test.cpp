// Shape reading of request bodies: duplicates, aliases, number kinds.
#include "common/json_read.hpp"

#include <gtest/gtest.h>

namespace orvin::test {
namespace {

// Runs the same two reads over each text and returns the error the reader ends up with, or nullopt
// when the shape fits.
std::optional<std::string> shape_error_of(const std::string& text) {
    auto document = json::parse(text);
    EXPECT_TRUE(document) << text;
    json::ObjectReader reader(*document, "PosBody");
    reader.required_f32({"x"});
    reader.optional_string({"cell_id", "cellId"});
    return reader.error();
}

TEST(JsonShape, AliasesDuplicatesAndNesting) {
    EXPECT_EQ(shape_error_of(R"({"x":1,"cellId":"a"})"), std::nullopt);
    // Both members are spelled cellId, yet the message uses the first name in the alias list.
    EXPECT_EQ(shape_error_of(R"({"x":1,"cellId":"a","cellId":"b"})"), "duplicate field `cell_id`");
    EXPECT_EQ(shape_error_of(R"({"x":1,"other":1,"other":2})"), std::nullopt);  // unknown members are ignored
    // Both spellings occur, but one level down: duplicates count only among the members of the
    // object being read.
    EXPECT_EQ(shape_error_of(R"({"x":1,"nested":{"cell_id":"a","cellId":"b"}})"), std::nullopt);
    EXPECT_EQ(shape_error_of(R"({"x":true})"), "x: invalid type: boolean `true`, expected f32");
    EXPECT_EQ(shape_error_of(R"({"x":null})"), "x: invalid type: null, expected f32");
    // The reads still run on a document that is no object, and this mismatch is what remains, not
    // a missing `x`.
    EXPECT_EQ(shape_error_of(R"("text")"), "invalid type: string \"text\", expected struct PosBody");
}

// An object inside the document names every problem by its path there.
std::optional<std::string> inner_error_of(const std::string& text, bool closed = false) {
    const nlohmann::json inner = nlohmann::json::parse(text);
    json::ObjectReader reader(inner, "players[2]");
    if (closed) reader.refuse_unknown({"x", "name"});
    reader.required_f32({"x"});
    // The reader joins its path to the field name with a dot, so "name: must not be empty" comes
    // out as "players[2].name: must not be empty".
    if (reader.required_string({"name"}).empty()) reader.refuse("name: must not be empty");
    return reader.error();
}

TEST(JsonShape, AnInnerObjectsProblemsAreNamedByItsPath) {
    EXPECT_EQ(inner_error_of(R"({"x":1,"name":"a","other":1})"), std::nullopt);
    EXPECT_EQ(inner_error_of(R"({"name":"a"})"), "players[2]: missing field `x`");
    EXPECT_EQ(inner_error_of(R"({"x":"near","name":"a"})"), "players[2].x: invalid type: string \"near\", expected f32");
    EXPECT_EQ(inner_error_of(R"({"x":1,"name":""})"), "players[2].name: must not be empty");
    EXPECT_EQ(inner_error_of(R"({"x":1,"name":"a","other":1})", true),
              "players[2]: unknown field `other`, expected one of `x`, `name`");
}

TEST(JsonShape, NumbersBecome32BitFloats) {
    auto document = json::parse(R"({"a":1e39,"b":16777217,"c":-2})");
    ASSERT_TRUE(document);
    json::ObjectReader reader(*document, "T");
    EXPECT_TRUE(std::isinf(*reader.optional_f32({"a"})));
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it rounds to 2^24. Likewise 1e39
    // lies beyond the largest float, about 3.4e38, and becomes infinity instead of an error.
    EXPECT_EQ(*reader.optional_f32({"b"}), 16777216.0f);
    EXPECT_EQ(*reader.optional_f32({"c"}), -2.0f);
}

TEST(JsonShape, TrailingTextIsASyntaxError) {
    EXPECT_FALSE(json::parse(R"({"x":1} x)"));
    EXPECT_FALSE(json::parse(""));
    // Whitespace around the document is fine; only other text after it is refused.
    EXPECT_TRUE(json::parse(" {} \n"));
}

}  // namespace
}  // namespace orvin::test
