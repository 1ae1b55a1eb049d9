// The position feed: the link vectors, context and identity it derives, and what a report
// changes in the bridge state and in a real Mumble Link block.
#include "bridge/position_feed.hpp"
#include "local/mumble_link_writer.hpp"
#include "support/http_client.hpp"
#include "support/test_bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvin::test {
namespace {
namespace layout = local::link_layout;

// Checks the position feed in two layers. The first tests call the pure functions that turn a game
// position into link vectors and a name and cell into identity JSON. The fixture tests then post
// reports to a running bridge and read the outcome from three places: the bridge state, the raw
// bytes of a link block and the health answer. Accepted reports must reach them, while refused
// ones must leave them as they were at start-up.
TEST(PositionFeed, HeightBecomesTheSecondLinkCoordinate) {
    const auto o = bridge::link_orientation({.x = 100, .y = 200, .z = 50, .yaw = 0});
    // The factor is 0.0142875 metres per game unit, so x 100 gives 1.42875. Game z, the height,
    // lands in link y (50 gives 0.714375) and game y lands in link z (200 gives 2.8575).
    EXPECT_FLOAT_EQ(o.position.x, 1.42875f);
    EXPECT_FLOAT_EQ(o.position.y, 0.714375f);
    EXPECT_FLOAT_EQ(o.position.z, 2.8575f);
    // At yaw 0 the listener looks along link z, which is the game's y axis.
    EXPECT_EQ(o.front.x, 0.0f);
    EXPECT_EQ(o.front.z, 1.0f);
    EXPECT_EQ(o.top.y, 1.0f);
    // Compared bit for bit, because EXPECT_FLOAT_EQ above tolerates a few units in the last place
    // and would let a slightly different factor pass.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(bridge::game_units_to_metres()), 0x3C6A161Eu);
}

TEST(PositionFeed, IdentityEscapesNameAndCell) {
    struct Case {
        std::string name, cell, identity;
    };
    const Case cases[] = {
        {"Adventurer", "unknown", R"({"name":"Adventurer","cell":"unknown"})"},
        {"Zoë", "Whiterun", R"({"name":"Zoë","cell":"Whiterun"})"},
        {R"(Bob","cell":"forged)", R"(a\b)", R"({"name":"Bob\",\"cell\":\"forged","cell":"a\\b"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::link_identity(c.name, c.cell), c.identity);
}

class PositionRoute : public testing::Test {
protected:
    // Members are built in the order they are declared, and each needs an earlier one: the block
    // and the bridge share these names, and the client needs the bridge's port. Reordering them
    // would break the set-up.
    app::LocalBlockNames names = unique_block_names();
    ForeignBlock mumble{names.mumble_link, layout::native.size};  // present before start-up: attaches at once
    TestBridge bridge{"", names};
    HttpClient client{bridge.port()};

    // In the system's wide characters, as the Mumble client on this machine reads it.
    std::u32string identity() const {
        std::u32string text;
        const auto* bytes = const_cast<ForeignBlock&>(mumble).bytes() + layout::native.identity;
        const std::size_t width = layout::native.char_bytes;
        // There is no upper bound here: the loop ends at the first zero unit, so the identity must
        // be terminated within the block.
        for (std::size_t i = 0;; ++i) {
            char32_t unit = 0;
            // Puts a character together from its bytes, lowest first. With four bytes per
            // character, 7B 00 00 00 becomes U+007B, the opening brace.
            for (std::size_t b = 0; b < width; ++b) unit |= char32_t{bytes[width * i + b]} << (8 * b);
            if (unit == 0) return text;
            text += unit;
        }
    }
};

TEST_F(PositionRoute, AcceptedReportFeedsStateAndLinkBlock) {
    const auto answer = client.post_json("/pos", R"({"x":100,"y":200,"z":50,"yaw":0,"cellId":"Riverwood","playerName":"Lydia"})");
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(bridge.state().own_cell->get(), "Riverwood");
    const auto pos = bridge.state().listener_position->get();
    EXPECT_TRUE(pos.valid);
    EXPECT_EQ(pos.x, 100.0f);
    EXPECT_EQ(pos.y, 200.0f);
    EXPECT_EQ(pos.z, 50.0f);
    EXPECT_EQ(mumble.u32(layout::ui_version), 2u);
    EXPECT_EQ(mumble.u32(layout::ui_tick), 1u);
    // Four bytes past the start of the avatar position is its second float, the height: 50 ×
    // 0.0142875. Eight bytes past the start of the camera position is its third float, from game y
    // 200.
    EXPECT_FLOAT_EQ(mumble.f32(layout::avatar + 4), 0.714375f);
    EXPECT_FLOAT_EQ(mumble.f32(layout::native.camera + 8), 2.8575f);
    // The 9 is the length of "Riverwood", so this length follows the cell name.
    EXPECT_EQ(mumble.u32(layout::native.context_len), 12u + 9u);
    EXPECT_EQ(identity(), U"{\"name\":\"Lydia\",\"cell\":\"Riverwood\"}");
    EXPECT_TRUE(nlohmann::json::parse(client.get("/health").body)["last_pos_age_ms"].is_number_unsigned());
}

TEST_F(PositionRoute, MissingCellAndNameTakeDefaults) {
    // The two defaults are reached by different ways: the cell is present but null, the name is
    // absent altogether.
    ASSERT_EQ(client.post_json("/pos", R"({"x":1,"y":2,"z":3,"yaw":0.5,"cell_id":null})").status, 200u);
    EXPECT_EQ(bridge.state().own_cell->get(), "unknown");
    EXPECT_EQ(identity(), U"{\"name\":\"Adventurer\",\"cell\":\"unknown\"}");
}

TEST_F(PositionRoute, RefusedReportsChangeNothing) {
    struct Case {
        const char* body;
        unsigned status;
        const char* answer;
    };
    // Bodies of the wrong shape get 422. 1e39 is well-formed JSON of the right kind but turns
    // infinite as a 32-bit float, so it passes the shape reading and is refused with 400 instead.
    const Case cases[] = {
        {R"({"x":1e39,"y":0,"z":0,"yaw":0,"cell_id":"x"})", 400, "non-finite floats in body"},
        {R"({"x":0,"y":0,"z":0,"yaw":-1e39})", 400, "non-finite floats in body"},
        {R"({"x":0,"y":0,"z":0,"yaw":0,"cell_id":"a","cellId":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `cell_id`"},
        {R"({"x":0,"y":0,"z":0,"yaw":0,"playerName":"a","player_name":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `player_name`"},
        {R"({"x":0,"y":0,"z":0})", 422, "Failed to deserialize the JSON body into the target type: missing field `yaw`"},
        {R"({"x":0,"y":0,"z":0,"yaw":0,"cell_id":5})", 422,
         "Failed to deserialize the JSON body into the target type: cell_id: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        const auto answer = client.post_json("/pos", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.body;
    }
    // One bridge has taken every case by now, so a trace left by any of them would still show. The
    // cell alone would not prove it, since "unknown" is also the default for a report without a
    // cell; the valid flag and the tick count cover that.
    EXPECT_EQ(bridge.state().own_cell->get(), "unknown");
    EXPECT_FALSE(bridge.state().listener_position->get().valid);
    EXPECT_EQ(mumble.u32(layout::ui_tick), 0u);
    // find() returns npos, the largest value of its type, when nothing matches, so "less than
    // npos" means the text was found.
    EXPECT_LT(client.get("/health").body.find("\"last_pos_age_ms\":null"), std::string::npos);
}

}  // namespace
}  // namespace orvin::test
