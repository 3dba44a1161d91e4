#pragma once

#include <filesystem>
#include <optional>

#include "calibration/CameraModel.h"

namespace VelmoraCalibration {

// Writes `model` as OpenCV's calibration programs do, with its FileStorage (YAML, XML or JSON by
// the extension: .yml/.yaml, .xml, .json): image_width and image_height (when the model states
// its size), camera_matrix, distortion_coefficients and, when given, avg_reprojection_error in
// pixels. readCalibrationFile reads it back. Never replaces a file: throws std::runtime_error,
// one line naming the file, when it exists, has another extension or cannot be written.
void writeCalibrationFile(const std::filesystem::path& path, const CameraModel& model,
                          std::optional<double> reprojectionError = std::nullopt);

}  // namespace VelmoraCalibration
