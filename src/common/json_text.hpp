#pragma once
// Writing JSON text whose shape is fixed by the bridge's callers: members in a given order,
// 32-bit floats in their shortest round-trip form ("1.0", "1.1", "10000.0"), null for absent
// and non-finite values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvin::json {

// The shortest decimal text that reads back to the same 32-bit float, always with a
// fraction or an exponent; "null" when the value is not finite.
std::string f32(float value);
std::string string(std::string_view text);
std::string boolean(bool value);
std::string u64(std::uint64_t value);
std::string optional_string(const std::optional<std::string>& text);
std::string optional_u64(const std::optional<std::uint64_t>& value);

// An object whose members are written in the order they were added.
class ObjectText {
public:
    ObjectText& add_raw(std::string_view key, std::string value_text);
    ObjectText& add(std::string_view key, float value) { return add_raw(key, f32(value)); }
    ObjectText& add(std::string_view key, bool value) { return add_raw(key, boolean(value)); }
    ObjectText& add(std::string_view key, std::uint64_t value) { return add_raw(key, u64(value)); }
    ObjectText& add(std::string_view key, std::uint32_t value) { return add_raw(key, u64(value)); }
    ObjectText& add(std::string_view key, std::string_view value) { return add_raw(key, string(value)); }
    ObjectText& add(std::string_view key, const std::optional<std::string>& value) {
        return add_raw(key, optional_string(value));
    }

    std::string compact() const;
    // One member per line, two-space indentation, no newline after the closing brace.
    std::string pretty() const;

private:
    std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace orvin::json
