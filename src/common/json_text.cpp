/*
 * Builds JSON text by hand so that member order and number format are fixed. Scalars are turned
 * into JSON text first, and the object builder stores them as finished key and value pairs that
 * its two renderers only join with punctuation. Floats take the longest path: they are split into
 * digits and a power of ten, then laid out in plain or exponent form.
 */
#include "common/json_text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvin::json {
namespace {

// Beyond this many integer digits a float is written with an exponent, as the common
// shortest-float printers do for 32-bit values.
constexpr int max_plain_digits = 13;

struct Decimal {
    bool negative = false;
    std::string digits;  // without leading or trailing zeros, except "0" for zero
    int exponent = 0;    // value = digits × 10^exponent
};

// Expects a finite value. For 1.1 the conversion gives "1.1e+00", hence digits "11" and exponent 0
// - 2 + 1 = -1, which is 11 × 10^-1.
Decimal shortest_decimal(float value) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    Decimal d;
    if (text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits += c;
    }
    int exp10 = 0;
    std::string_view exp_text = text.substr(e + 1);
    // `from_chars` accepts a minus sign but not a plus; with the plus left in, the exponent would
    // stay 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    // The printed exponent belongs to the first digit, so it is lowered by the number of digits
    // after it.
    d.exponent = exp10 - static_cast<int>(d.digits.size()) + 1;
    return d;
}

}  // namespace

std::string f32(float value) {
    if (!std::isfinite(value)) return "null";
    const Decimal d = shortest_decimal(value);
    const int length = static_cast<int>(d.digits.size());
    const int k = d.exponent;
    const int kk = length + k;  // position of the decimal point relative to the digits
    std::string out = d.negative ? "-" : "";
    // Whole numbers: 10000 has digits "1", k = 4 and kk = 5, giving "1", four zeros and ".0". Zero
    // takes this branch too and becomes "0.0".
    if (k >= 0 && kk <= max_plain_digits) {
        out += d.digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= max_plain_digits) {
        out += d.digits.substr(0, static_cast<std::size_t>(kk)) + "." + d.digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions: 0.00001 has kk = -4 and gets four zeros after the point. At 0.000001 kk
        // is -5, so the exponent form "1e-6" is used.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + d.digits;
    } else if (length == 1) {
        out += d.digits + "e" + std::to_string(kk - 1);
    } else {
        out += d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

std::string string(std::string_view text) {
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw instead. Other non-ASCII text is kept unescaped.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string u64(std::uint64_t value) { return std::to_string(value); }

std::string optional_string(const std::optional<std::string>& text) { return text ? string(*text) : "null"; }

std::string optional_u64(const std::optional<std::uint64_t>& value) { return value ? u64(*value) : "null"; }

// The key is escaped here but the value goes in verbatim, so it must already be valid JSON.
// Repeated keys are not merged.
ObjectText& ObjectText::add_raw(std::string_view key, std::string value_text) {
    members_.emplace_back(string(key), std::move(value_text));
    return *this;
}

std::string ObjectText::compact() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i != 0) out += ',';
        out += members_[i].first + ':' + members_[i].second;
    }
    return out + '}';
}

std::string ObjectText::pretty() const {
    if (members_.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        out += "  " + members_[i].first + ": " + members_[i].second;
        out += i + 1 < members_.size() ? ",\n" : "\n";
    }
    return out + '}';
}

}  // namespace orvin::json
