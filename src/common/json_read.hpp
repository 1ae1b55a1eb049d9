#pragma once
// Reading JSON request bodies and files into fixed shapes: syntax errors and shape errors are
// told apart, unknown members are ignored, a member given twice (also under an alias) is a
// shape error, and the shape error names the member.
#include "common/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvin::json {

struct Document {
    nlohmann::json value;
    std::vector<std::string> top_level_keys;  // in document order, duplicates kept
};

// Parses one JSON value; trailing non-space text is an error. The error text is the reader's.
Result<Document> parse(std::string_view text);

// The shape problem of a value of the wrong type, as the reader words it: "x: invalid type:
// string \"a\", expected f32", for readers of nested members.
std::string invalid_type(std::string_view field, const nlohmann::json& value, std::string_view expected);

// Reads the members of an object: the document's top level, or an object inside it. Each
// accessor names the member and its aliases; the first problem met is kept and later accessors
// return defaults.
class ObjectReader {
public:
    using Names = std::initializer_list<std::string_view>;

    ObjectReader(const Document& document, std::string_view type_name);
    // An object inside a document, found at `path` (as "players[3]"), which prefixes every problem
    // ("players[3]: missing field `x`", "players[3].x: invalid type: ..."). Only the top level
    // records its keys, so a member given twice in here is not told apart: the last one counts.
    ObjectReader(const nlohmann::json& object, std::string path);

    float required_f32(Names names);
    std::optional<float> optional_f32(Names names);
    std::optional<bool> optional_bool(Names names);
    std::string required_string(Names names);
    std::optional<std::string> optional_string(Names names);
    std::vector<std::uint32_t> required_u32_array(Names names);
    std::optional<std::vector<std::string>> optional_string_array(Names names);
    // An object whose members all hold numbers, read as 32-bit floats, in document order of
    // nlohmann's keeping (sorted by name).
    std::optional<std::vector<std::pair<std::string, float>>> optional_f32_members(Names names);
    // A member's value for a reader of its own, when present and not null.
    const nlohmann::json* optional_member(Names names) { return find(names); }

    // For shapes that take no other members: the first member not among `known` is a problem.
    void refuse_unknown(Names known);
    // A problem of the caller's own finding, such as a value out of its range, worded from this
    // object ("volume: invalid value: ...").
    void refuse(std::string message) { fail(path_.empty() ? std::move(message) : path_ + "." + message); }

    // The first shape problem, e.g. "missing field `x`" or "x: invalid type: string, expected f32".
    const std::optional<std::string>& error() const noexcept { return error_; }

private:
    // The member's value, or null when it is absent or a problem was already found.
    const nlohmann::json* find(Names names);
    void fail(std::string message);
    // A member as problems name it: "x" at the top level, "players[3].x" inside.
    std::string field(Names names) const;
    // A problem of the object as a whole: "players[3]: missing field `x`".
    void fail_at_object(std::string message);
    void fail_missing(Names names);

    const nlohmann::json& object_;
    const std::vector<std::string>* keys_ = nullptr;  // the top level's, in document order
    std::string path_;
    std::optional<std::string> error_;
};

}  // namespace orvin::json
