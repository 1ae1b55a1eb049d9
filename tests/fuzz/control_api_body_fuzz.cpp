// Arbitrary bytes as the JSON body of the control API's routes: the first byte picks the shape
// a route reads (/pos, the game's report of the players it sees, or every accessor), the rest is
// the body. Every body ends as a value or as one of the framework's
// rejections (400 for syntax, 422 for shape), never anything else.
#include "bridge/game_routes.hpp"
#include "bridge/json_body.hpp"
#include "bridge/position_body.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace orvin;

bridge::Request json_request(std::string body) {
    bridge::Request request{bridge::http::verb::post, "/fuzz", 11};
    request.set(bridge::http::field::content_type, "application/json");
    request.body() = std::move(body);
    return request;
}

// The shapes the routes read: every accessor of the reader, required and optional.
struct AnyShape {
    float range = 0;
    std::optional<float> gain;
    std::optional<bool> flag;
    std::string name;
    std::optional<std::string> device;
    std::vector<std::uint32_t> ids;
    std::optional<std::vector<std::string>> members;
    std::optional<std::vector<std::pair<std::string, float>>> occlusion;
};

AnyShape read_any(json::ObjectReader& r) {
    AnyShape shape;
    shape.range = r.required_f32({"range_units"});
    shape.gain = r.optional_f32({"gain_input", "gain_output"});
    shape.flag = r.optional_bool({"mute_input", "hard_mute"});
    shape.name = r.required_string({"name"});
    shape.device = r.optional_string({"input", "output"});
    shape.ids = r.required_u32_array({"formids"});
    shape.members = r.optional_string_array({"members"});
    shape.occlusion = r.optional_f32_members({"players"});
    r.refuse_unknown({"range_units", "gain_input", "gain_output", "mute_input", "hard_mute", "name", "input", "output",
                      "formids", "members", "players"});
    return shape;
}

template <class T>
void expect_value_or_rejection(const bridge::Extracted<T>& extracted) {
    if (const auto* response = std::get_if<bridge::Response>(&extracted)) {
        const auto status = response->result_int();
        if (status != 400 && status != 422) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto request = json_request(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] % 3 == 0) {
        expect_value_or_rejection(bridge::extract_json(request, "PosBody", bridge::read_pos_body));
    } else if (data[0] % 3 == 1) {
        expect_value_or_rejection(bridge::extract_json(request, "GamePlayers", bridge::read_game_players));
    } else {
        expect_value_or_rejection(bridge::extract_json(request, "AnyShape", read_any));
    }
    return 0;
}
