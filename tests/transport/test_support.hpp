#pragma once
// Helpers of the transport tests: byte strings written as hex with optional spaces,
// and names for table-driven cases.
#include "transport/ocb2_aes128.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvin::transport::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(std::string_view hex) {
    Bytes bytes;
    std::string digits;
    for (const char c : hex) {
        if (c != ' ') digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline Block128 block_from_hex(std::string_view hex) {
    const Bytes bytes = from_hex(hex);
    Block128 block{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
    return block;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Names each parameterised test after its case's `name`.
struct CaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& param_info) const {
        return param_info.param.name;
    }
};

}  // namespace orvin::transport::test
