#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

#include "detection/MarkerDetector.h"

namespace VelmoraTools {

// One output line (without the line feed) for one picture or video frame:
// {"input": ..., "frame": ..., "width": ..., "height": ..., "markers": [{"id": ...,
//  "design": ..., "correctedBits": ..., "corners": [[x, y] x 4], "hasPose": ...,
//  "transformation": [[4] x 4], "rvec": [3], "tvec": [3]}, ...]}
// Translations (the transformation's and "tvec") are in the unit of `markerLength`, the
// printed side; "rvec" and "tvec" are null without a pose.
// Markers keep the detector's order. The last `heldCount` markers, which a tracker held rather
// than the detector found, end with "held": true; found markers have no such field. Floats are
// written with the fewest digits that read back as the same float. Bytes of `input` that are
// not UTF-8 are replaced, never an error.
std::string detectionJsonLine(const std::string& input, int frame, cv::Size size,
                              const OpenCVVelmora::MarkerDetector::MarkerList& markers,
                              double markerLength = 1.0, std::size_t heldCount = 0);

}  // namespace VelmoraTools
