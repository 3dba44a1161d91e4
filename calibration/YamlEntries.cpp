#include <yaml-cpp/yaml.h>

#include "calibration/CalibrationEntries.h"

namespace VelmoraCalibration {

namespace {

FieldValue fieldValue(const YAML::Node& node) {
    FieldValue value;
    if (node.IsScalar()) {
        value.kind = FieldValue::Kind::Scalar;
        value.text = node.Scalar();
    } else if (node.IsSequence()) {
        value.kind = FieldValue::Kind::List;
        for (const YAML::Node& item : node) {
            if (!item.IsScalar()) return FieldValue{};
            value.items.push_back(item.Scalar());
        }
    }
    return value;
}

EntryValue entryValue(const YAML::Node& node) {
    EntryValue value;
    if (node.IsScalar()) {
        value.kind = EntryValue::Kind::Scalar;
        value.text = node.Scalar();
    } else if (node.IsMap()) {
        value.kind = EntryValue::Kind::Map;
        // Lookups by name, not iteration: aliases may make a map's other values huge.
        for (std::string_view name : kMatrixFieldNames) {
            const YAML::Node field = node[std::string(name)];
            if (field) value.fields.emplace(name, fieldValue(field));
        }
    }
    return value;
}

}  // namespace

CalibrationEntries readYamlEntries(std::string_view text) {
    std::string document(text);
    // OpenCV starts its files with "%YAML:1.0", which no YAML parser takes as a directive; the
    // line is blanked so that line numbers in messages stay those of the file.
    if (document.starts_with("%YAML:"))
        document.erase(0, std::min(document.find('\n'), document.size()));
    YAML::Node root;
    try {
        root = YAML::Load(document);
    } catch (const YAML::Exception& e) {
        throw CalibrationSyntaxError(e.what());
    }
    if (!root.IsMap()) throw CalibrationSyntaxError("the top level is not a map");
    const YAML::Node& top = root;
    CalibrationEntries entries;
    for (std::string_view name : kEntryNames) {
        const YAML::Node node = top[std::string(name)];
        if (node) entries.emplace(name, entryValue(node));
    }
    return entries;
}

}  // namespace VelmoraCalibration
