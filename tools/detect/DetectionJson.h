#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "detection/MarkerDetector.h"

namespace VelmoraTools {

// One output line (without the line feed) for one picture or video frame:
// {"input": ..., "frame": ..., "width": ..., "height": ..., "markers": [{"id": ...,
//  "design": ..., "correctedBits": ..., "corners": [[x, y] x 4], "transformation": [[4] x 4]},
//  ...]}
// Markers keep the detector's order. Floats are written with the fewest digits that read back
// as the same float. Bytes of `input` that are not UTF-8 are replaced, never an error.
std::string detectionJsonLine(const std::string& input, int frame, cv::Size size,
                              const OpenCVVelmora::MarkerDetector::MarkerList& markers);

}  // namespace VelmoraTools
