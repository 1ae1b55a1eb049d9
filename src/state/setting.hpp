#pragma once
// One line of the settings table (state/settings_table.hpp) as data: a record's tuple of these
// drives patching, reading and answering for every setting of the record alike.
#include <optional>
#include <string_view>
#include <tuple>

namespace orvin::state {

// The rule of a setting any value of its type suits.
template <class T>
constexpr T as_sent(T value) {
    return value;
}

// A setting of the record R, of type T: its key in JSON, its members in R and in R's patch,
// and its rule.
template <class R, class T>
struct Setting {
    using Record = R;
    using Type = T;

    std::string_view key;
    T R::*value;
    std::optional<T> R::Patch::*patched;
    T (*rule)(T);
};

// Calls visit with each setting of a record's tuple, in the table's order.
template <class Table, class Visit>
constexpr void for_each_setting(const Table& table, Visit&& visit) {
    std::apply([&](const auto&... setting) { (visit(setting), ...); }, table);
}

// Stores each setting the patch holds, after its rule.
template <class Table, class Record>
void apply_settings(const Table& table, Record& record, const typename Record::Patch& patch) {
    for_each_setting(table, [&](const auto& setting) {
        if (const auto& given = patch.*setting.patched) record.*setting.value = setting.rule(*given);
    });
}

}  // namespace orvin::state
