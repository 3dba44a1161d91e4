/*
 * Parses JSON text and keeps only the entries and matrix fields whose names are listed in
 * kEntryNames and kMatrixFieldNames. Values are reduced to text, lists of text or maps of those,
 * so numbers are not interpreted here. Parser errors leave as CalibrationSyntaxError.
 */
#include <nlohmann/json.hpp>

#include "calibration/CalibrationEntries.h"

namespace VelmoraCalibration {

namespace {

// Nesting beyond this is no calibration; checked while parsing, before the depth can cost.
constexpr int kMaxDepth = 64;

std::string scalarText(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

FieldValue fieldValue(const nlohmann::json& value) {
    FieldValue field;
    if (value.is_primitive()) {
        field.kind = FieldValue::Kind::Scalar;
        field.text = scalarText(value);
    } else if (value.is_array()) {
        field.kind = FieldValue::Kind::List;
        for (const nlohmann::json& item : value) {
            // One nested array or object voids the whole list: [1, [2]] gives a default
            // FieldValue, not a list holding just 1.
            if (!item.is_primitive()) return FieldValue{};
            field.items.push_back(scalarText(item));
        }
    }
    return field;
}

// An array at this level matches neither branch and leaves the entry at its default.
EntryValue entryValue(const nlohmann::json& value) {
    EntryValue entry;
    if (value.is_primitive()) {
        entry.kind = EntryValue::Kind::Scalar;
        entry.text = scalarText(value);
    } else if (value.is_object()) {
        entry.kind = EntryValue::Kind::Map;
        for (std::string_view name : kMatrixFieldNames)
            if (const auto it = value.find(name); it != value.end())
                entry.fields.emplace(name, fieldValue(*it));
    }
    return entry;
}

}  // namespace

CalibrationEntries readJsonEntries(std::string_view text) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(
            text, [](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
                if (depth > kMaxDepth)
                    throw CalibrationSyntaxError("nested deeper than " + std::to_string(kMaxDepth) +
                                                 " levels");
                // True keeps the value; false would silently drop it and parse on, which is why
                // excess depth throws instead.
                return true;
            });
    } catch (const nlohmann::json::exception& e) {
        throw CalibrationSyntaxError(e.what());
    }
    // find() on an array or number just returns end(), so without this check such a file would
    // look like one with no entries.
    if (!root.is_object()) throw CalibrationSyntaxError("the top level is not a map");
    CalibrationEntries entries;
    for (std::string_view name : kEntryNames)
        if (const auto it = root.find(name); it != root.end())
            entries.emplace(name, entryValue(*it));
    return entries;
}

}  // namespace VelmoraCalibration
