/*
 * Turns JSON text into a Document and reads fixed shapes out of it through ObjectReader. parse
 * feeds the text to a SAX handler that builds the value and notes the outermost keys; a reader
 * then looks members up through find. The first problem is stored in error_ and makes find return
 * null from then on, so a caller can run its accessors in a row and check error() once at the end.
 * Until that check, a returned value may be just a default.
 */
#include "common/json_read.hpp"

#include <algorithm>
#include <limits>

namespace orvin::json {
namespace {

// Words the value's kind for a message, quoting scalars: 3 gives integer `3`, and a string's
// quotes and escapes come from dump. Arrays and objects are named without their contents, which
// keeps a large body out of the message.
std::string kind_of(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

// Builds the document as nlohmann's own parser does and records the keys of the top-level object
// as it goes: nlohmann would silently keep only the last of two equal keys. A parse callback
// would do the same at a cost: it makes a JSON value of every key in the document and runs for
// every value, which made a 30 KB body take half as long again to read.
class KeyRecordingParser {
public:
    // build_ writes straight into doc.value, so the document must outlive the parser and is only
    // partly filled when parsing stops early.
    explicit KeyRecordingParser(Document& doc) : doc_(doc), build_(doc.value) {}

    bool null() { return build_.null(); }
    bool boolean(bool value) { return build_.boolean(value); }
    bool number_integer(nlohmann::json::number_integer_t value) { return build_.number_integer(value); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return build_.number_unsigned(value); }
    bool number_float(nlohmann::json::number_float_t value, const std::string& text) { return build_.number_float(value, text); }
    bool string(std::string& value) { return build_.string(value); }
    bool binary(nlohmann::json::binary_t& value) { return build_.binary(value); }
    bool start_object(std::size_t size) {
        ++depth_;
        return build_.start_object(size);
    }
    bool key(std::string& value) {
        // Arrays count towards the depth as well, so depth 1 means the outermost value is itself
        // an object. In [{"a":1}] the key a is met at depth 2 and is not recorded.
        if (depth_ == 1) doc_.top_level_keys.push_back(value);
        return build_.key(value);
    }
    bool end_object() {
        --depth_;
        return build_.end_object();
    }
    bool start_array(std::size_t size) {
        ++depth_;
        return build_.start_array(size);
    }
    bool end_array() {
        --depth_;
        return build_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        // The DOM builder throws the error here under its default settings instead of returning
        // false; parse depends on that.
        return build_.parse_error(position, token, error);
    }

private:
    Document& doc_;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> build_;
    int depth_ = 0;
};

}  // namespace

std::string invalid_type(std::string_view field, const nlohmann::json& v, std::string_view expected) {
    return std::string(field) + ": invalid type: " + kind_of(v) + ", expected " + std::string(expected);
}

Result<Document> parse(std::string_view text) {
    Document doc;
    KeyRecordingParser builder(doc);
    try {
        // Failure arrives as an exception, so the returned bool is not needed. Catching the base
        // class also covers out_of_range, which a number too large for a double, such as 1e999,
        // raises.
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what());
    }
    return doc;
}

// The reader holds a reference to the value and a pointer to the keys, so the document must
// outlive it, as must any pointer handed out by optional_member.
ObjectReader::ObjectReader(const Document& document, std::string_view type_name)
    : object_(document.value), keys_(&document.top_level_keys) {
    // With this error stored, find and refuse_unknown return before they touch object_, so no
    // later call works on a value that is not an object.
    if (!object_.is_object()) fail("invalid type: " + kind_of(object_) + ", expected struct " + std::string(type_name));
}

// keys_ stays null, which turns off the duplicate check in find and makes refuse_unknown list the
// keys itself. The value's kind is not checked: in anything but an object find meets no member, so
// a required one is reported as missing.
ObjectReader::ObjectReader(const nlohmann::json& object, std::string path) : object_(object), path_(std::move(path)) {}

void ObjectReader::fail(std::string message) {
    // Later problems are dropped. The required accessors lean on this: when find returns null
    // because of a duplicate, their call to fail_missing changes nothing and the duplicate stays
    // the reported problem.
    if (!error_) error_ = std::move(message);
}

std::string ObjectReader::field(Names names) const {
    // Problems use the first name even when the member was given under an alias. The list must not
    // be empty, since begin() is dereferenced.
    return path_.empty() ? std::string(*names.begin()) : path_ + "." + std::string(*names.begin());
}

void ObjectReader::fail_at_object(std::string message) {
    fail(path_.empty() ? std::move(message) : path_ + ": " + message);
}

void ObjectReader::fail_missing(Names names) { fail_at_object("missing field `" + std::string(*names.begin()) + "`"); }

const nlohmann::json* ObjectReader::find(Names names) {
    if (error_) return nullptr;
    const auto named = [&](const std::string& key) { return std::find(names.begin(), names.end(), key) != names.end(); };
    // All names are counted together: for the names x and px, the keys x, y, px give 2, which is a
    // duplicate although no key repeats.
    if (keys_ != nullptr && std::count_if(keys_->begin(), keys_->end(), named) > 1) {
        fail("duplicate field `" + std::string(*names.begin()) + "`");
        return nullptr;
    }
    // Where no keys are recorded, two aliases can both be present; the one listed first in names
    // wins, whatever the document's order.
    for (std::string_view name : names) {
        const auto it = object_.find(name);
        if (it != object_.end()) return &*it;
    }
    return nullptr;
}

std::optional<float> ObjectReader::optional_f32(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // Numbers become 32-bit floats, so values beyond the float range turn into infinities.
    if (v->is_number()) return static_cast<float>(v->get<double>());
    fail(invalid_type(field(names), *v, "f32"));
    return std::nullopt;
}

float ObjectReader::required_f32(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr) {
        fail_missing(names);
        return 0;
    }
    // Null has to be caught here, because optional_f32 treats it like an absent member and would
    // report nothing.
    if (v->is_null()) {
        fail(invalid_type(field(names), *v, "f32"));
        return 0;
    }
    // The fallback 0 is reached only after optional_f32 has recorded a type problem.
    return optional_f32(names).value_or(0.0f);
}

std::optional<bool> ObjectReader::optional_bool(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    fail(invalid_type(field(names), *v, "a boolean"));
    return std::nullopt;
}

std::optional<std::string> ObjectReader::optional_string(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    fail(invalid_type(field(names), *v, "a string"));
    return std::nullopt;
}

// Keeps absent and null apart in the same way as required_f32: the first is a missing field, the
// second an invalid type.
std::string ObjectReader::required_string(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr) {
        fail_missing(names);
        return {};
    }
    if (v->is_null()) {
        fail(invalid_type(field(names), *v, "a string"));
        return {};
    }
    return optional_string(names).value_or(std::string());
}

std::vector<std::uint32_t> ObjectReader::required_u32_array(Names names) {
    const nlohmann::json* v = find(names);
    const std::string name = field(names);
    if (v == nullptr) {
        fail_missing(names);
        return {};
    }
    if (!v->is_array()) {
        fail(invalid_type(name, *v, "a sequence"));
        return {};
    }
    std::vector<std::uint32_t> out;
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        const auto& item = (*v)[i];
        const std::string path = name + "[" + std::to_string(i) + "]";
        // The parser stores integers without a minus sign as unsigned. So 4294967295 passes,
        // 4294967296 and -1 fall to the invalid value branch, and 1.0, a float, is an invalid
        // type.
        if (item.is_number_unsigned() && item.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
            out.push_back(static_cast<std::uint32_t>(item.get<std::uint64_t>()));
        } else if (item.is_number_integer() || item.is_number_unsigned()) {
            fail(path + ": invalid value: " + kind_of(item) + ", expected u32");
            // One bad element discards the whole list, so a caller never sees a shortened array.
            return {};
        } else {
            fail(invalid_type(path, item, "u32"));
            return {};
        }
    }
    return out;
}

std::optional<std::vector<std::string>> ObjectReader::optional_string_array(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr || v->is_null()) return std::nullopt;
    const std::string name = field(names);
    if (!v->is_array()) {
        fail(invalid_type(name, *v, "a sequence"));
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        const auto& item = (*v)[i];
        // Null means absent only for the list itself; a null element is a type problem.
        if (!item.is_string()) {
            fail(invalid_type(name + "[" + std::to_string(i) + "]", item, "a string"));
            return std::nullopt;
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, float>>> ObjectReader::optional_f32_members(Names names) {
    const nlohmann::json* v = find(names);
    if (v == nullptr || v->is_null()) return std::nullopt;
    const std::string name = field(names);
    if (!v->is_object()) {
        fail(invalid_type(name, *v, "a map"));
        return std::nullopt;
    }
    std::vector<std::pair<std::string, float>> out;
    out.reserve(v->size());
    // Members come sorted by name, so with {"b":"x","a":null} the problem reported is the one of
    // a, though b stands first in the text.
    for (const auto& [key, item] : v->items()) {
        if (!item.is_number()) {
            fail(invalid_type(name + "." + key, item, "f32"));
            return std::nullopt;
        }
        out.emplace_back(key, static_cast<float>(item.get<double>()));
    }
    return out;
}

// Keys are compared exactly, so known has to list aliases as well as first names.
void ObjectReader::refuse_unknown(Names known) {
    if (error_) return;
    std::vector<std::string> inner_keys;
    if (keys_ == nullptr) {
        // These keys come out sorted, so inside a nested object the unknown field reported is the
        // first by name, while at the top level it is the first in the text.
        for (const auto& member : object_.items()) inner_keys.push_back(member.key());
    }
    for (const std::string& key : keys_ != nullptr ? *keys_ : inner_keys) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        std::string expected;
        for (std::string_view name : known) expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
        fail_at_object("unknown field `" + key + "`, expected one of " + expected);
        return;
    }
}

}  // namespace orvin::json
