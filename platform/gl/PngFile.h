#pragma once
// Screenshots on disk.
#include <string>

#include <opencv2/core.hpp>

namespace Velmora {

// Writes a CV_8UC4 picture (bytes r, g, b, a, row 0 at the top) as a PNG file, whatever the file
// name's extension. Throws std::invalid_argument for another matrix type or an empty matrix and
// std::runtime_error naming the path when the file cannot be written.
void WritePng(const cv::Mat& rgba, const std::string& path);

}  // namespace Velmora
