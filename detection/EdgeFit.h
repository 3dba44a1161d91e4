#pragma once

#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

// Sub-pixel corners of a four-sided outline from its straight sides rather than its vertices:
// a blurred corner is rounded, and the polygon's vertex sits inside it.

/// Reused buffers of `fitQuadEdges`, so that a steady stream of frames allocates nothing new.
struct EdgeFitScratch {
    std::vector<cv::Point2f> sidePoints;
    std::vector<cv::Point2f> edgePoints;
};

/// Corners, in the order of `polygon` (four vertices of `contour`, as cv::approxPolyDP gives
/// them), where lines fitted to the middle of the contour's four sides meet. With a non-empty
/// `grey` (`CV_8UC1`, full size) each line is first moved onto the image's dark-to-light step
/// across it; `reduction` (>= 1) is how many times smaller the image was on which `contour` was
/// traced (scaled back to full size), which widens the first look for that step. False, leaving
/// `corners` unspecified, when a vertex is not a contour point, a side is too short, or a side
/// is not straight enough for its corner to stay near the contour (within a tenth of a side
/// plus 2 px).
bool fitQuadEdges(const std::vector<cv::Point>& contour, const std::vector<cv::Point2f>& polygon,
                  const cv::Mat& grey, int reduction, std::array<cv::Point2f, 4>& corners,
                  EdgeFitScratch& scratch);

/// The line of one side through `sidePoints` (its normal pointing away from `inside`), moved onto
/// `grey`'s dark-to-light step across it as `fitQuadEdges` does (`grey` empty: not moved); false
/// when `fitSideLine` is.
bool fitEdgeLine(const std::vector<cv::Point2f>& sidePoints, cv::Point2f inside,
                 const cv::Mat& grey, int reduction, cv::Vec3f& line, EdgeFitScratch& scratch);

/// Corner k where side line k - 1 meets side line k (as `fitSideLine` gives them); false when
/// two adjacent sides are (nearly) parallel.
bool cornersOfLines(const std::array<cv::Vec3f, 4>& lines, std::array<cv::Point2f, 4>& corners);

/// A total least-squares line through `points` as a x + b y = c, (a, b) the unit normal pointing
/// away from `inside`; false for fewer than two points or all of them in one place.
bool fitSideLine(const std::vector<cv::Point2f>& points, cv::Point2f inside, cv::Vec3f& line);

/// Moves `line` (as `fitSideLine` gives it) onto the dark-to-light step of `grey` across it,
/// looked for within four `step`s (px) of it at up to eight of `sidePoints`; the line stays where
/// it is when fewer than three show a step of at least 8 grey levels. `edgePoints` is scratch.
void moveOntoEdge(const cv::Mat& grey, cv::Vec3f& line, const std::vector<cv::Point2f>& sidePoints,
                  float step, std::vector<cv::Point2f>& edgePoints);

/// Bilinear value of `grey` (`CV_8UC1`) at `p`; false when `p` is not inside its pixel centres.
/// Inline: the edge and cell samplers call it in their innermost loops.
inline bool sampleGrey(const cv::Mat& grey, cv::Point2f p, float& value) {
    const int x = static_cast<int>(std::floor(p.x));
    const int y = static_cast<int>(std::floor(p.y));
    if (x < 0 || y < 0 || x + 1 >= grey.cols || y + 1 >= grey.rows) return false;
    const float fx = p.x - static_cast<float>(x);
    const float fy = p.y - static_cast<float>(y);
    const uchar* row0 = grey.ptr<uchar>(y) + x;
    const uchar* row1 = grey.ptr<uchar>(y + 1) + x;
    value =
        (1 - fy) * ((1 - fx) * row0[0] + fx * row0[1]) + fy * ((1 - fx) * row1[0] + fx * row1[1]);
    return true;
}

}  // namespace OpenCVVelmora
