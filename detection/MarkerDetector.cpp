#include "detection/MarkerDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

namespace OpenCVVelmora {

namespace {

// The canonical image is 100 px wide; a grid needs at least one pixel per cell.
constexpr int kMaxGridSize = 98;

cv::Mat builtInDesign() {
    // 1 = white cell.
    static const uchar cells[25] = {1, 0, 0, 0, 0,  //
                                    0, 1, 1, 1, 0,  //
                                    1, 0, 1, 1, 1,  //
                                    1, 0, 1, 1, 1,  //
                                    1, 0, 1, 1, 1};
    return cv::Mat(5, 5, CV_8UC1, const_cast<uchar*>(cells)).clone();
}

std::vector<cv::Mat> toBitGrids(const std::optional<std::vector<MarkerDesign>>& designs,
                                const cv::Mat& builtIn) {
    if (!designs) return {builtIn};
    std::vector<cv::Mat> grids;
    grids.reserve(designs->size());
    for (size_t d = 0; d < designs->size(); ++d) {
        const MarkerDesign& design = (*designs)[d];
        const int g = design.gridSize;
        if (g < 1 || g > kMaxGridSize) {
            throw std::invalid_argument(
                "marker design " + std::to_string(d) + ": grid size " + std::to_string(g) +
                " is outside 1.." + std::to_string(kMaxGridSize) +
                " (each cell of the 100 px canonical image needs at least one pixel)");
        }
        const size_t needed = static_cast<size_t>(g) * static_cast<size_t>(g);
        if (design.data.size() < needed) {
            throw std::out_of_range("marker design " + std::to_string(d) + ": data holds " +
                                    std::to_string(design.data.size()) + " cells, grid size " +
                                    std::to_string(g) + " needs " + std::to_string(needed));
        }
        cv::Mat grid(g, g, CV_8UC1);
        for (int i = 0; i < g; ++i) {
            for (int j = 0; j < g; ++j) {
                grid.at<uchar>(i, j) = design.data[static_cast<size_t>(i) * g + j] ? 0 : 1;
            }
        }
        grids.push_back(grid);
    }
    return grids;
}

cv::Mat copyCameraMatrix(const cv::Mat& camMatrix) {
    if (camMatrix.rows != 3 || camMatrix.cols != 3 || camMatrix.channels() != 1 ||
        (camMatrix.depth() != CV_64F && camMatrix.depth() != CV_32F)) {
        throw std::invalid_argument(
            "MarkerDetector: the camera matrix must be 3 x 3 CV_64FC1 or CV_32FC1, got " +
            std::to_string(camMatrix.rows) + " x " + std::to_string(camMatrix.cols) + " " +
            cv::typeToString(camMatrix.type()));
    }
    cv::Mat copy;
    camMatrix.convertTo(copy, CV_64F);
    return copy;
}

cv::Mat copyDistortion(const cv::Mat& distCoeff) {
    const size_t n = distCoeff.total();
    const bool validCount = n == 0 || n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
    const bool vector = distCoeff.empty() || distCoeff.rows == 1 || distCoeff.cols == 1;
    const bool validType =
        distCoeff.empty() ||
        (distCoeff.channels() == 1 && (distCoeff.depth() == CV_64F || distCoeff.depth() == CV_32F));
    if (!validCount || !vector || !validType) {
        throw std::invalid_argument(
            "MarkerDetector: the distortion coefficients must be a CV_64FC1 vector of 0, 4, 5, "
            "8, 12 or 14 values, got " +
            std::to_string(distCoeff.rows) + " x " + std::to_string(distCoeff.cols) + " " +
            cv::typeToString(distCoeff.type()));
    }
    cv::Mat copy;
    if (!distCoeff.empty()) distCoeff.reshape(1, 1).convertTo(copy, CV_64F);
    return copy;
}

}  // namespace

MarkerDetector::MarkerDetector(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                               std::optional<std::vector<MarkerDesign>> markerDesigns)
    : m_markerDesign(builtInDesign()),
      m_markerDesigns(toBitGrids(markerDesigns, m_markerDesign)),
      m_minContourLengthAllowed(100),
      markerSize(100, 100),
      camMatrix(copyCameraMatrix(camMatrix)),
      distCoeff(copyDistortion(distCoeff)),
      m_markerCorners3d{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}},
      m_markerCorners2d{
          {0, 0},
          {static_cast<float>(markerSize.width - 1), 0},
          {static_cast<float>(markerSize.width - 1), static_cast<float>(markerSize.height - 1)},
          {0, static_cast<float>(markerSize.height - 1)}},
      m_designMatcher(m_markerDesigns) {}

void MarkerDetector::processFrame(const cv::Mat& bgraMat, float /*scale*/) {
    m_detectedMarkers.clear();
    findMarkers(bgraMat, m_detectedMarkers);
    // Swap keeps the list object that callers hold; the old markers are let go below.
    m_findMarkers.swap(m_detectedMarkers);
    m_detectedMarkers.clear();
}

void MarkerDetector::findMarkers(const cv::Mat& bgraMat, MarkerList& detectedMarkers) {
    if (bgraMat.empty() || bgraMat.type() != CV_8UC4) {
        throw std::invalid_argument(
            "MarkerDetector: a frame must be a non-empty CV_8UC4 image, got " +
            std::to_string(bgraMat.cols) + " x " + std::to_string(bgraMat.rows) + " " +
            cv::typeToString(bgraMat.type()));
    }
    cv::cvtColor(bgraMat, m_grayscaleImage, cv::COLOR_BGRA2GRAY);
    cv::threshold(m_grayscaleImage, m_thresholdImg, 127, 255, cv::THRESH_BINARY_INV);
    findContours(m_thresholdImg, m_contours, m_grayscaleImage.cols / 5);
    findCandidates(m_contours, detectedMarkers);
    recognizeMarkers(m_grayscaleImage, detectedMarkers);
    estimatePosition(detectedMarkers);
}

void MarkerDetector::findContours(const cv::Mat& thresholdImg, Contours& contours,
                                  int minContourPointsAllowed) {
    // Both lists keep their inner vectors from frame to frame, so a steady scene reuses their
    // storage instead of allocating every contour anew.
    cv::findContours(thresholdImg, m_allContours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    size_t kept = 0;
    for (const auto& contour : m_allContours) {
        if (static_cast<long long>(contour.size()) <= minContourPointsAllowed) continue;
        if (kept == contours.size()) contours.emplace_back();
        contours[kept++].assign(contour.begin(), contour.end());
    }
    contours.resize(kept);
}

void MarkerDetector::findCandidates(const Contours& contours, MarkerList& detectedMarkers) {
    m_candidates.clear();
    for (const auto& contour : contours) {
        const size_t n = contour.size();
        m_contourPoints.clear();
        for (const cv::Point& p : contour) m_contourPoints.emplace_back(p);
        // The point count stands in for the perimeter.
        cv::approxPolyDP(m_contourPoints, m_approxCurve, static_cast<double>(n) * 0.05, true);
        if (m_approxCurve.size() != 4) continue;

        std::array<cv::Point, 4> quad;
        for (size_t i = 0; i < 4; ++i) {
            quad[i] = cv::Point(static_cast<int>(m_approxCurve[i].x),
                                static_cast<int>(m_approxCurve[i].y));
        }
        if (!cv::isContourConvex(quad)) continue;

        float minSide = std::numeric_limits<float>::max();
        for (size_t i = 0; i < 4; ++i) {
            const double dx =
                static_cast<double>(m_approxCurve[i].x) - m_approxCurve[(i + 1) % 4].x;
            const double dy =
                static_cast<double>(m_approxCurve[i].y) - m_approxCurve[(i + 1) % 4].y;
            minSide = std::min(minSide, static_cast<float>(dx * dx + dy * dy));
        }
        if (minSide < m_minContourLengthAllowed) continue;

        // Clockwise on screen (y down): corner 0 stays, 1 and 3 swap when counter-clockwise.
        const double e1x = static_cast<double>(quad[1].x) - quad[0].x;
        const double e1y = static_cast<double>(quad[1].y) - quad[0].y;
        const double e2x = static_cast<double>(quad[2].x) - quad[0].x;
        const double e2y = static_cast<double>(quad[2].y) - quad[0].y;
        if (e1x * e2y - e1y * e2x < 0) std::swap(quad[1], quad[3]);

        auto marker = std::make_shared<Marker>();
        marker->points.assign(quad.begin(), quad.end());
        m_candidates.push_back(std::move(marker));
    }

    // Of two candidates whose corners nearly coincide (by index), the larger one goes: for the
    // two boundaries of one black ring that keeps the inner one.
    const size_t count = m_candidates.size();
    m_perimeters.resize(count);
    for (size_t i = 0; i < count; ++i) m_perimeters[i] = perimeter(m_candidates[i]->points);
    m_removalFlags.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            const auto& a = m_candidates[i]->points;
            const auto& b = m_candidates[j]->points;
            float sum = 0;
            for (size_t k = 0; k < 4; ++k) {
                const double dx = static_cast<double>(a[k].x) - b[k].x;
                const double dy = static_cast<double>(a[k].y) - b[k].y;
                sum += static_cast<float>(dx * dx + dy * dy);
            }
            if (sum * 0.25f >= 100) continue;
            if (m_perimeters[i] > m_perimeters[j]) {
                m_removalFlags[i] = 1;
            } else {
                m_removalFlags[j] = 1;
            }
        }
    }

    detectedMarkers.clear();
    for (size_t i = 0; i < count; ++i) {
        if (!m_removalFlags[i]) detectedMarkers.push_back(std::move(m_candidates[i]));
    }
    m_candidates.clear();
}

void MarkerDetector::recognizeMarkers(const cv::Mat& grayscale, MarkerList& detectedMarkers) {
    m_recognized.clear();
    for (auto& candidate : detectedMarkers) {
        if (candidate->points.size() != 4) {
            throw std::invalid_argument("MarkerDetector::recognizeMarkers: a candidate has " +
                                        std::to_string(candidate->points.size()) +
                                        " corners, not 4");
        }
        std::array<cv::Point2f, 4> corners;
        std::array<cv::Point, 4> candidateOrder;
        for (size_t k = 0; k < 4; ++k) {
            candidateOrder[k] = candidate->points[k];
            corners[k] = cv::Point2f(candidate->points[k]);
        }
        const cv::Mat transform =
            cv::getPerspectiveTransform(corners.data(), m_markerCorners2d.data());
        cv::warpPerspective(grayscale, canonicalMarkerImage, transform, markerSize);

        m_designMatcher.match(canonicalMarkerImage, m_matches);
        for (size_t m = 0; m < m_matches.size(); ++m) {
            // Each matching design gets its own marker, its corners turned once from the
            // candidate's order so that corner 0 is the design's top-left corner.
            std::shared_ptr<Marker> marker = m == 0 ? candidate : std::make_shared<Marker>();
            marker->id = m_matches[m].id;
            const int r = m_matches[m].nRotations;
            marker->points.resize(4);
            for (int k = 0; k < 4; ++k) marker->points[k] = candidateOrder[(k - r + 4) % 4];
            m_recognized.push_back(std::move(marker));
        }
    }

    if (!m_recognized.empty()) {
        m_refinedCorners.clear();
        for (const auto& marker : m_recognized) {
            for (const cv::Point& p : marker->points) m_refinedCorners.emplace_back(p);
        }
        cv::cornerSubPix(
            grayscale, m_refinedCorners, cv::Size(5, 5), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
        for (size_t e = 0; e < m_recognized.size(); ++e) {
            for (size_t k = 0; k < 4; ++k) {
                const cv::Point2f& p = m_refinedCorners[4 * e + k];
                m_recognized[e]->points[k] =
                    cv::Point(static_cast<int>(p.x), static_cast<int>(p.y));
            }
        }
    }

    detectedMarkers.swap(m_recognized);
    m_recognized.clear();
}

void MarkerDetector::estimatePosition(MarkerList& detectedMarkers) {
    for (auto& marker : detectedMarkers) {
        if (marker->points.size() != 4) {
            throw std::invalid_argument("MarkerDetector::estimatePosition: a marker has " +
                                        std::to_string(marker->points.size()) + " corners, not 4");
        }
        std::array<cv::Point2f, 4> imagePoints;
        for (size_t k = 0; k < 4; ++k) imagePoints[k] = cv::Point2f(marker->points[k]);
        // Zero-initialised: should the solver ever leave them unset, the pose stays defined.
        cv::Vec3d rvec;
        cv::Vec3d tvec;
        cv::solvePnP(m_markerCorners3d, imagePoints, camMatrix, distCoeff, rvec, tvec, false,
                     cv::SOLVEPNP_ITERATIVE);
        const cv::Vec3f rvecF(rvec);
        const cv::Vec3f t(tvec);
        cv::Matx33f R;
        cv::Rodrigues(rvecF, R);
        marker->transformation = cv::Matx44f(R(0, 0), R(0, 1), R(0, 2), t(0),  //
                                             R(1, 0), R(1, 1), R(1, 2), t(1),  //
                                             R(2, 0), R(2, 1), R(2, 2), t(2),  //
                                             0, 0, 0, 1);
    }
}

float MarkerDetector::perimeter(const std::vector<cv::Point>& a) {
    float sum = 0;
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Point& next = a[(i + 1) % n];
        const float dx = static_cast<float>(a[i].x) - static_cast<float>(next.x);
        const float dy = static_cast<float>(a[i].y) - static_cast<float>(next.y);
        sum += std::sqrt(dx * dx + dy * dy);
    }
    return sum;
}

}  // namespace OpenCVVelmora
