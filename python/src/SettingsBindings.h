#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "detection/MarkerDetector.h"

namespace VelmoraPython {

// MarkerDetector::checkSettings, its messages naming the fields as Python does
// (adaptive_offset). Throws std::invalid_argument.
void checkSettings(const OpenCVVelmora::MarkerDetector::Settings& settings);

// The settings of a Detector's keywords: `base`, or the robust preset, or the classic settings,
// then every field of `fields` by its Python name; checked. Throws pybind11::type_error for a
// keyword that is not a field and std::invalid_argument for robust with a base, or a bad value.
OpenCVVelmora::MarkerDetector::Settings settingsFrom(
    bool robust, const std::optional<OpenCVVelmora::MarkerDetector::Settings>& base,
    const pybind11::kwargs& fields);

// velmora.Settings.
void bindSettings(pybind11::module_& m);

}  // namespace VelmoraPython
