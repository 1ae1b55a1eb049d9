#pragma once
// The settings of a record in JSON, as the table has them: read from a request body or from
// voice.json under their keys, and written in the table's order.
#include "common/json_read.hpp"
#include "common/json_text.hpp"
#include "state/setting.hpp"

#include <optional>
#include <string_view>
#include <type_traits>

namespace orvin::json {

// A member of a setting's type; missing and null are absent.
template <class T>
std::optional<T> read_optional(ObjectReader& reader, std::string_view key) {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, float>, "a setting is a boolean or a float");
    if constexpr (std::is_same_v<T, bool>) {
        return reader.optional_bool({key});
    } else {
        return reader.optional_f32({key});
    }
}

}  // namespace orvin::json

namespace orvin::state {

// The member of a setting (of the table or of voice.json), under its key.
template <class Entry>
std::optional<typename Entry::Type> read_member(json::ObjectReader& reader, const Entry& setting) {
    return json::read_optional<typename Entry::Type>(reader, setting.key);
}

// The patch of the table's record, from the members under the settings' keys.
template <class Table>
auto read_patch(const Table& table, json::ObjectReader& reader) {
    using Record = typename std::tuple_element_t<0, Table>::Record;
    typename Record::Patch patch;
    for_each_setting(table, [&](const auto& setting) { patch.*setting.patched = read_member(reader, setting); });
    return patch;
}

// Each setting under its key, in the table's order.
template <class Table, class Record>
json::ObjectText settings_text(const Table& table, const Record& record) {
    json::ObjectText text;
    for_each_setting(table, [&](const auto& setting) { text.add(setting.key, record.*setting.value); });
    return text;
}

}  // namespace orvin::state
