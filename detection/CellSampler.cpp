#include "detection/CellSampler.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "detection/EdgeFit.h"

namespace OpenCVVelmora {

namespace {

// Least-squares plane value = a u + b v + c over the samples of one ring of the grid.
class PlaneFit {
public:
    void add(double u, double v, double value) {
        const cv::Vec3d x(u, v, 1);
        m_normal += x * x.t();
        m_right += value * x;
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

}  // namespace

bool sampleCells(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                 float sharpening, CellSamples& scratch, unsigned char* data) {
    // Cell (i, j) of the n x n sample grid is centred at ((j - 0.5) / cells, (i - 0.5) / cells)
    // of the unit square on the marker's outer corners: rows and columns 0 and n - 1 are the
    // margin half a cell outside the marker, 1 and n - 2 the border ring, the rest the data.
    const int cells = gridSize + 2;
    const int n = gridSize + 4;
    const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const cv::Matx33d h(cv::getPerspectiveTransform(unit, corners.data()));
    scratch.values.resize(static_cast<size_t>(n) * n);
    scratch.sharpened.resize(scratch.values.size());
    auto at = [n](std::vector<float>& grid, int i, int j) -> float& {
        return grid[static_cast<size_t>(i) * n + j];
    };
    auto coordinate = [cells](int k) { return (k - 0.5) / cells; };  // k: sample index
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // The margin's corner samples may fall on a neighbour that touches this marker at
            // its corner; they are neither sampled nor used.
            const bool marginCorner = (i == 0 || i == n - 1) && (j == 0 || j == n - 1);
            if (marginCorner) continue;
            const cv::Vec3d p = h * cv::Vec3d(coordinate(j), coordinate(i), 1);
            if (!(std::abs(p[2]) > 1e-12)) return false;
            const cv::Point2f image(static_cast<float>(p[0] / p[2]),
                                    static_cast<float>(p[1] / p[2]));
            if (!sampleGrey(grey, image, at(scratch.values, i, j))) return false;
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

    // Black: the border ring; white: the margin (without its corners). Both from the samples as
    // taken: sharpening the ring against the white margin would darken it and drag the threshold
    // below the data cells that blur left grey.
    PlaneFit black;
    PlaneFit white;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const bool margin = i == 0 || j == 0 || i == n - 1 || j == n - 1;
            const bool ring = !margin && (i == 1 || j == 1 || i == n - 2 || j == n - 2);
            const bool marginCorner = (i == 0 || i == n - 1) && (j == 0 || j == n - 1);
            if (margin && !marginCorner) white.add(j, i, at(scratch.values, i, j));
            if (ring) black.add(j, i, at(scratch.values, i, j));
        }
    }
    cv::Vec3d blackPlane;
    cv::Vec3d whitePlane;
    if (!black.solve(blackPlane) || !white.solve(whitePlane)) return false;
    auto threshold = [&](int i, int j) {
        const cv::Vec3d x(j, i, 1);
        return 0.5 * (blackPlane.dot(x) + whitePlane.dot(x));
    };
    // The margin must stand out from the ring over the whole marker.
    constexpr double kMinContrast = 16;
    const double centre = 0.5 * (n - 1);
    for (const cv::Vec3d& x :
         {cv::Vec3d(0, 0, 1), cv::Vec3d(n - 1, 0, 1), cv::Vec3d(n - 1, n - 1, 1),
          cv::Vec3d(0, n - 1, 1), cv::Vec3d(centre, centre, 1)}) {
        if (whitePlane.dot(x) - blackPlane.dot(x) < kMinContrast) return false;
    }
    for (int i = 1; i < n - 1; ++i) {
        for (int j = 1; j < n - 1; ++j) {
            const bool light = at(scratch.sharpened, i, j) > threshold(i, j);
            const bool ring = i == 1 || j == 1 || i == n - 2 || j == n - 2;
            if (ring) {
                if (light) return false;
            } else {
                data[static_cast<size_t>(i - 2) * gridSize + (j - 2)] = light ? 1 : 0;
            }
        }
    }
    return true;
}

}  // namespace OpenCVVelmora
