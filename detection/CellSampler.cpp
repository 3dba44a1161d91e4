#include "detection/CellSampler.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "detection/EdgeFit.h"

namespace OpenCVVelmora {

namespace {

// Least-squares plane value = a u + b v + c over the samples of one ring of the grid.
class PlaneFit {
public:
    // The normal equations' sums, element by element (the same products and sums as adding
    // x x^T and value x for x = (u, v, 1), without the matrix temporaries).
    void add(double u, double v, double value) {
        const double x[3] = {u, v, 1};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m_normal(r, c) += x[r] * x[c];
            m_right[r] += value * x[r];
        }
    }
    // False when the points do not span a plane (never for a whole ring).
    bool solve(cv::Vec3d& plane) const {
        if (std::abs(cv::determinant(m_normal)) < 1e-9) return false;
        plane = m_normal.solve(m_right, cv::DECOMP_LU);
        return true;
    }

private:
    cv::Matx33d m_normal = cv::Matx33d::zeros();
    cv::Vec3d m_right = cv::Vec3d::all(0);
};

// The perspective that maps the unit square's corners (0, 0), (1, 0), (1, 1), (0, 1) onto
// `corners`, in closed form (what cv::getPerspectiveTransform solves for, without its linear
// system and allocations: every candidate read costs one).
cv::Matx33d unitSquareTo(const std::array<cv::Point2f, 4>& corners) {
    const double x0 = corners[0].x, y0 = corners[0].y, x1 = corners[1].x, y1 = corners[1].y;
    const double x2 = corners[2].x, y2 = corners[2].y, x3 = corners[3].x, y3 = corners[3].y;
    const double sx = x0 - x1 + x2 - x3;
    const double sy = y0 - y1 + y2 - y3;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double den = dx1 * dy2 - dx2 * dy1;
    double g = 0;
    double h = 0;
    if (std::abs(den) > 1e-12) {
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    return cv::Matx33d(x1 - x0 + g * x1, x3 - x0 + h * x3, x0,  //
                       y1 - y0 + g * y1, y3 - y0 + h * y3, y0,  //
                       g, h, 1);
}

// The grey value at (u, v) of the unit square that `h` maps onto the image; false outside it.
inline bool sampleAt(const cv::Mat& grey, const cv::Matx33d& h, double u, double v, float& value) {
    const double w = h(2, 0) * u + h(2, 1) * v + h(2, 2);
    if (!(std::abs(w) > 1e-12)) return false;
    const double x = h(0, 0) * u + h(0, 1) * v + h(0, 2);
    const double y = h(1, 0) * u + h(1, 1) * v + h(1, 2);
    return sampleGrey(grey, cv::Point2f(static_cast<float>(x / w), static_cast<float>(y / w)),
                      value);
}

// The planes fitted to the border ring's samples and to the margin's.
struct RingPlanes {
    cv::Vec3d black;
    cv::Vec3d white;
    // Halfway between the two at sample (i, j).
    double threshold(int i, int j) const {
        const cv::Vec3d x(j, i, 1);
        return 0.5 * (black.dot(x) + white.dot(x));
    }
};

// The samples of the margin and the border ring (`sampleCells`' grid, see there) and the planes
// fitted to them; false where sampleCells refuses before it samples a data cell.
bool sampleBorder(const cv::Mat& grey, const cv::Matx33d& h, int gridSize, CellSamples& scratch,
                  RingPlanes& planes) {
    const int cells = gridSize + 2;
    const int n = gridSize + 4;
    scratch.values.resize(static_cast<size_t>(n) * n);
    auto coordinate = [cells](int k) { return (k - 0.5) / cells; };  // k: sample index
    auto outer = [n](int k) { return k <= 1 || k >= n - 2; };        // margin or ring

    // Black: the border ring; white: the margin (without its corners, which may fall on a
    // neighbour that touches this marker at its corner: neither sampled nor used). Both from the
    // samples as taken: sharpening the ring against the white margin would darken it and drag
    // the threshold below the data cells that blur left grey. They are sampled first: most
    // clutter fails the contrast between them before its data cells are sampled.
    PlaneFit black;
    PlaneFit white;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (!outer(i) && !outer(j)) continue;
            const bool margin = i == 0 || j == 0 || i == n - 1 || j == n - 1;
            const bool marginCorner = (i == 0 || i == n - 1) && (j == 0 || j == n - 1);
            if (marginCorner) continue;
            float& value = scratch.values[static_cast<size_t>(i) * n + j];
            if (!sampleAt(grey, h, coordinate(j), coordinate(i), value)) return false;
            (margin ? white : black).add(j, i, value);
        }
    }
    cv::Vec3d& blackPlane = planes.black;
    cv::Vec3d& whitePlane = planes.white;
    if (!black.solve(blackPlane) || !white.solve(whitePlane)) return false;
    // The margin must stand out from the ring over the whole marker.
    constexpr double kMinContrast = 16;
    const double centre = 0.5 * (n - 1);
    for (const cv::Vec3d& x :
         {cv::Vec3d(0, 0, 1), cv::Vec3d(n - 1, 0, 1), cv::Vec3d(n - 1, n - 1, 1),
          cv::Vec3d(0, n - 1, 1), cv::Vec3d(centre, centre, 1)}) {
        if (whitePlane.dot(x) - blackPlane.dot(x) < kMinContrast) return false;
    }
    return true;
}

// The samples of `sampleCells`, sharpened, and the planes of its threshold; false where
// sampleCells refuses before it reads a cell.
bool sampleGrid(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                float sharpening, CellSamples& scratch, RingPlanes& planes) {
    const cv::Matx33d h = unitSquareTo(corners);
    if (!sampleBorder(grey, h, gridSize, scratch, planes)) return false;
    const int cells = gridSize + 2;
    const int n = gridSize + 4;
    scratch.sharpened.resize(scratch.values.size());
    auto at = [n](std::vector<float>& grid, int i, int j) -> float& {
        return grid[static_cast<size_t>(i) * n + j];
    };
    for (int i = 2; i < n - 2; ++i) {
        for (int j = 2; j < n - 2; ++j) {
            const double u = (j - 0.5) / cells;
            const double v = (i - 0.5) / cells;
            if (!sampleAt(grey, h, u, v, at(scratch.values, i, j))) return false;
        }
    }
    // Sharpened: each sample inside the margin ring less `sharpening` times its Laplacian.
    for (int i = 1; i < n - 1; ++i) {
        for (int j = 1; j < n - 1; ++j) {
            const float v = at(scratch.values, i, j);
            const float laplacian = at(scratch.values, i - 1, j) + at(scratch.values, i + 1, j) +
                                    at(scratch.values, i, j - 1) + at(scratch.values, i, j + 1) -
                                    4 * v;
            at(scratch.sharpened, i, j) = v - sharpening * laplacian;
        }
    }
    return true;
}

// Reads the cells of a sampled grid; the ring's cells are judged by `ringValues` (the samples
// as taken or sharpened). Returns the number of ring cells that read light, stopping at the
// first with `stopAtLight`.
int readGrid(const CellSamples& scratch, const std::vector<float>& ringValues, int gridSize,
             const RingPlanes& planes, bool stopAtLight, unsigned char* data) {
    const int n = gridSize + 4;
    int lightRing = 0;
    for (int i = 1; i < n - 1; ++i) {
        for (int j = 1; j < n - 1; ++j) {
            const double threshold = planes.threshold(i, j);
            const size_t at = static_cast<size_t>(i) * n + j;
            const bool ring = i == 1 || j == 1 || i == n - 2 || j == n - 2;
            if (ring) {
                if (ringValues[at] > threshold) {
                    ++lightRing;
                    if (stopAtLight) return lightRing;
                }
            } else {
                data[static_cast<size_t>(i - 2) * gridSize + (j - 2)] =
                    scratch.sharpened[at] > threshold ? 1 : 0;
            }
        }
    }
    return lightRing;
}

}  // namespace

bool sampleCells(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                 float sharpening, CellSamples& scratch, unsigned char* data) {
    RingPlanes planes;
    if (!sampleGrid(grey, corners, gridSize, sharpening, scratch, planes)) return false;
    return readGrid(scratch, scratch.sharpened, gridSize, planes, true, data) == 0;
}

bool marginStandsOut(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                     CellSamples& scratch) {
    RingPlanes planes;
    return sampleBorder(grey, unitSquareTo(corners), gridSize, scratch, planes);
}

bool lightCellInside(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                     float minContrast, CellSamples& scratch) {
    const cv::Matx33d h = unitSquareTo(corners);
    const int cells = gridSize + 2;
    auto coordinate = [cells](int k) { return (k + 0.5) / cells; };
    // The ring first: its median, robust to the few samples that corners a pixel or two off
    // place on the light margin.
    std::vector<float>& ring = scratch.values;
    ring.resize(static_cast<size_t>(4 * (cells - 1)));
    size_t r = 0;
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            if (i != 0 && j != 0 && i != cells - 1 && j != cells - 1) continue;
            if (!sampleAt(grey, h, coordinate(j), coordinate(i), ring[r++])) return true;
        }
    }
    const auto middle = ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2);
    std::nth_element(ring.begin(), middle, ring.end());
    const float light = *middle + minContrast;
    for (int i = 1; i < cells - 1; ++i) {
        for (int j = 1; j < cells - 1; ++j) {
            float value = 0;
            if (!sampleAt(grey, h, coordinate(j), coordinate(i), value) || value >= light)
                return true;
        }
    }
    return false;
}

std::optional<int> sampleCellsCountingRing(const cv::Mat& grey,
                                           const std::array<cv::Point2f, 4>& corners, int gridSize,
                                           float sharpening, CellSamples& scratch,
                                           unsigned char* data) {
    RingPlanes planes;
    if (!sampleGrid(grey, corners, gridSize, sharpening, scratch, planes)) return std::nullopt;
    return readGrid(scratch, scratch.values, gridSize, planes, false, data);
}

}  // namespace OpenCVVelmora
