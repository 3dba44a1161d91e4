#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "calibration/CameraModel.h"

namespace VelmoraCalibration {

// Calibration files are small (a few kilobytes, a few hundred with every view's points); the cap
// bounds the time and memory any file can cost. Applies to the file and, for gzip, to its content.
inline constexpr std::size_t kMaxCalibrationBytes = std::size_t{1} << 20;

// Reads a camera calibration in the layout OpenCV's calibration writes with its FileStorage:
// YAML, JSON or XML (told apart by content), each optionally gzip-compressed, with the entries
// `camera_matrix` (3 x 3) and `distortion_coefficients` (4, 5, 8, 12 or 14 values) as
// opencv-matrix nodes, and optionally `image_width` and `image_height` (positive integers, both
// or neither). Other entries are ignored. The bytes are parsed with hardened parsers, never by
// FileStorage, so that any file gives a clean error in bounded time.
// Throws std::runtime_error, one line naming the file and the problem, for a missing, oversized,
// unparsable or unusable file.
CameraModel readCalibrationFile(const std::filesystem::path& path);

// The same on bytes already in memory; `sourceName` stands for the file in error messages.
CameraModel parseCalibration(std::string_view bytes, const std::string& sourceName);

}  // namespace VelmoraCalibration
