#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

/// The outline search of the detector: what
///     cv::findContours(binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, offset)
/// gives, point for point and in the same order, keeping only the contours of more than
/// `minPoints` points, in about two thirds of its time: the same border following, on a padded
/// copy of the image that it marks, with a vector scan over unchanged runs and no list of every
/// contour. Holds its buffers from call to call, so a steady stream of frames allocates nothing
/// new. Not thread-safe: one per thread.
class ContourTracer {
public:
    using Contours = std::vector<std::vector<cv::Point>>;

    /// `binary`: `CV_8UC1`, non-empty, any non-zero value is foreground. `contours` is replaced
    /// (its inner vectors are reused). Throws std::invalid_argument for another image.
    void trace(const cv::Mat& binary, Contours& contours, long long minPoints,
               cv::Point offset = cv::Point());

private:
    std::vector<signed char> m_image;  // padded by one pixel: 0, 1, or a border's marks
    std::vector<cv::Point> m_points;   // the contour being followed
    std::vector<cv::Point> m_kept;     // the points of the kept contours, one after another
    std::vector<size_t> m_starts;      // where each kept contour starts in m_kept
};

}  // namespace OpenCVVelmora
