#include "detection/ThinCandidates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "detection/EdgeFit.h"

namespace OpenCVVelmora {

CellPixels cellPixels(const std::array<cv::Point2f, 4>& corners, int cells) {
    double area = 0;
    std::array<double, 4> side{};
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f& a = corners[k];
        const cv::Point2f& b = corners[(k + 1) % 4];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        side[k] = cv::norm(b - a);
    }
    const double longer = 0.5 * std::max(side[0] + side[2], side[1] + side[3]);
    if (!(longer > 0) || cells <= 0) return {};
    return {static_cast<float>(0.5 * std::abs(area) / longer / cells),
            static_cast<float>(longer / cells)};
}

namespace {

// One reading of `matchThinCandidate` at `corners`.
void readThin(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, float sharpening,
              DesignMatcher& matcher, CellSamples& samples,
              std::vector<DesignMatcher::Match>& matches,
              std::vector<DesignMatcher::Match>& sizeMatches) {
    matches.clear();
    bool answered = false;
    for (const int gridSize : matcher.gridSizes()) {
        const int distance = matcher.minimumDistance(gridSize);
        if (distance < kThinMinimumDistance) continue;
        // Misread cells the reading may have, the ring's light ones among them.
        const int budget = (distance - 1) / 2 - 2;
        int spare = -1;
        const auto read = [&](int size, uchar* cells) {
            if (size != gridSize) return false;
            const std::optional<int> lightRing =
                sampleCellsCountingRing(grey, corners, size, sharpening, samples, cells);
            if (!lightRing || *lightRing > budget) return false;
            spare = budget - *lightRing;
            return true;
        };
        matcher.match(read, sizeMatches, budget, true);
        std::erase_if(sizeMatches,
                      [&](const DesignMatcher::Match& m) { return m.correctedBits > spare; });
        if (sizeMatches.empty()) continue;
        // Two grid sizes that both read: neither is safe.
        if (answered) {
            matches.clear();
            return;
        }
        answered = true;
        matches.insert(matches.end(), sizeMatches.begin(), sizeMatches.end());
    }
}

}  // namespace

void matchThinCandidate(const cv::Mat& grey, std::array<cv::Point2f, 4>& corners, float sharpening,
                        DesignMatcher& matcher, CellSamples& samples,
                        std::vector<DesignMatcher::Match>& matches, ThinScratch& scratch) {
    matches.clear();
    // A marker small in both directions is read where its corners were found: refitting its
    // sides from a pixel or so of ring found next to nothing on the photos.
    const int cells =
        matcher.gridSizes().empty()
            ? 0
            : *std::max_element(matcher.gridSizes().begin(), matcher.gridSizes().end()) + 2;
    const float along = cellPixels(corners, cells).along;
    // Cells under 1.5 px both ways: nothing so small read on the photos (nor does either peer
    // read those there), and crowded scenes hold many.
    if (along < 1.5f) return;
    if (along < kThinCellPixels) {
        readThin(grey, corners, sharpening, matcher, samples, matches, scratch.sizeMatches);
        return;
    }
    // Seen edge-on: the sides are refitted, but most clutter fails here first.
    const auto standsOut = [&](int gridSize) {
        return matcher.minimumDistance(gridSize) >= kThinMinimumDistance &&
               marginStandsOut(grey, corners, gridSize, samples);
    };
    if (std::none_of(matcher.gridSizes().begin(), matcher.gridSizes().end(), standsOut)) return;
    std::array<cv::Point2f, 4> refined = corners;
    const bool refit = refineThinCorners(grey, refined, scratch);
    readThin(grey, refit ? refined : corners, sharpening, matcher, samples, matches,
             scratch.sizeMatches);
    if (!matches.empty() && refit) corners = refined;
}

bool refineThinCorners(const cv::Mat& grey, std::array<cv::Point2f, 4>& corners,
                       ThinScratch& scratch) {
    // Twelve points along the middle four fifths of each side, away from the rounded corners.
    constexpr int kPoints = 6;
    constexpr float kStep = 0.25f;  // px: four steps either side reach a pixel
    std::array<cv::Point2f, 4> refined = corners;
    for (int round = 0; round < 2; ++round) {
        const cv::Point2f centre = (refined[0] + refined[1] + refined[2] + refined[3]) * 0.25f;
        std::array<cv::Vec3f, 4> lines;  // side k, from corner k to k + 1
        for (size_t k = 0; k < 4; ++k) {
            const cv::Point2f a = refined[k];
            const cv::Point2f b = refined[(k + 1) % 4];
            scratch.sidePoints.clear();
            for (int i = 0; i < kPoints; ++i) {
                const float t = 0.1f + 0.8f * static_cast<float>(i) / (kPoints - 1);
                scratch.sidePoints.push_back(a + (b - a) * t);
            }
            cv::Vec3f& line = lines[k];
            if (!fitSideLine(scratch.sidePoints, centre, line)) return false;
            moveOntoEdge(grey, line, scratch.sidePoints, kStep, scratch.edgePoints);
        }
        if (!cornersOfLines(lines, refined)) return false;
    }
    corners = refined;
    return true;
}

bool thinOutlineQuad(const std::vector<cv::Point>& contour, double tolerance, const cv::Mat& grey,
                     int cells, float minSide, std::array<cv::Point2f, 4>& corners,
                     ThinScratch& scratch) {
    // Cells narrower than this (px) do not read.
    constexpr double kLeastCellPixels = 0.5;
    constexpr size_t kMostPoints = 300;
    const size_t n = contour.size();
    if (n < 8 || n > kMostPoints || cells <= 0) return false;
    // The band the points spread over, from their second moments: along a thin outline of
    // length l and width w, the variances are about l^2 / 12 and w^2 / 4. An edge-on marker
    // is at most eight times as long as wide, kThinCellPixels px a cell: at most 300 points.
    // From about 32 of the points, evenly spaced along the outline: every outline the
    // candidate search refuses comes here, and most are no thin band.
    const size_t stride = std::max<size_t>(1, n / 32);
    std::int64_t sx = 0;
    std::int64_t sy = 0;
    std::int64_t sxx2 = 0;
    std::int64_t sxy2 = 0;
    std::int64_t syy2 = 0;
    size_t taken = 0;
    for (size_t i = 0; i < n; i += stride, ++taken) {
        const cv::Point& p = contour[i];
        sx += p.x;
        sy += p.y;
        sxx2 += static_cast<std::int64_t>(p.x) * p.x;
        sxy2 += static_cast<std::int64_t>(p.x) * p.y;
        syy2 += static_cast<std::int64_t>(p.y) * p.y;
    }
    const double count = static_cast<double>(taken);
    const double mx = static_cast<double>(sx) / count;
    const double my = static_cast<double>(sy) / count;
    const double sxx = static_cast<double>(sxx2) / count - mx * mx;
    const double sxy = static_cast<double>(sxy2) / count - mx * my;
    const double syy = static_cast<double>(syy2) / count - my * my;
    const double mean = 0.5 * (sxx + syy);
    const double spread = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
    const double width = 2 * std::sqrt(std::max(0.0, mean - spread));
    const double length = std::sqrt(12 * (mean + spread));
    const double band = kThinCellPixels * cells;
    if (width > band || width < kLeastCellPixels * cells || length < 2 * width ||
        length > 8 * width || length < band)
        return false;
    // Only where the candidate search's polygon cannot have four vertices: every point near
    // its tolerance of the band's axis (a quarter more: the polygon measures from a chord).
    const double ax = std::abs(sxy) > 1e-12 || sxx >= syy ? mean + spread - syy : 0;
    const double ay = std::abs(sxy) > 1e-12 || sxx >= syy ? sxy : 1;
    const double norm = std::hypot(ax, ay);
    if (!(norm > 0)) return false;
    const double nx = -ay / norm;
    const double ny = ax / norm;
    for (const cv::Point& p : contour) {
        if (std::abs((p.x - mx) * nx + (p.y - my) * ny) > 1.25 * tolerance) return false;
    }
    // The outline's shape from the same points as its band: an outer border runs
    // counter-clockwise on screen (y down), negative signed area; its hull gives the corners,
    // which the sides' refit then places.
    scratch.points.clear();
    for (size_t i = 0; i < n; i += stride) scratch.points.push_back(contour[i]);
    if (cv::contourArea(scratch.points, true) >= 0) return false;

    cv::convexHull(scratch.points, scratch.hull);
    cv::approxPolyDP(scratch.hull, scratch.polygon, 2.0, true);
    if (scratch.polygon.size() != 4 || !cv::isContourConvex(scratch.polygon)) return false;
    for (size_t k = 0; k < 4; ++k) corners[k] = scratch.polygon[k];
    const cv::Point2f e1 = corners[1] - corners[0];
    const cv::Point2f e2 = corners[2] - corners[0];
    if (e1.x * e2.y - e1.y * e2.x < 0) std::swap(corners[1], corners[3]);
    if (!refineThinCorners(grey, corners, scratch)) return false;
    for (size_t k = 0; k < 4; ++k) {
        if (cv::norm(corners[(k + 1) % 4] - corners[k]) < minSide) return false;
    }
    return true;
}

}  // namespace OpenCVVelmora
