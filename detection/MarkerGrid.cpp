/*
 * Turns marker designs into byte grids and computes ids, quarter turns and rotational distances on
 * them. A design enters through toBitGrid, which checks it first, so the loops on raw grids do no
 * checking of their own and rely on n x n readable bytes. Results go back through fromBitGrid, or
 * are packed into words for comparison. Nothing is shared between calls.
 */
#include "detection/MarkerGrid.h"

#include <stdexcept>
#include <string>

namespace OpenCVVelmora {

namespace {

// Widened before multiplying, because an int product would overflow from n = 46341 on.
std::size_t cellCount(int n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(n); }

}  // namespace

void requireValidDesign(const MarkerDesign& design, const std::string& name) {
    if (design.gridSize < 1) {
        throw std::invalid_argument(name + " has grid size " + std::to_string(design.gridSize) +
                                    "; it must be at least 1");
    }
    // Needs the sign check above: a grid size of -1 converted to size_t squares to 1, so a single
    // cell would pass.
    if (design.data.size() < cellCount(design.gridSize)) {
        throw std::invalid_argument(name + " of grid size " + std::to_string(design.gridSize) +
                                    " needs " + std::to_string(cellCount(design.gridSize)) +
                                    " cells but holds " + std::to_string(design.data.size()));
    }
}

int gridId(const uchar* bits, int n) {
    // Unsigned so that bits shifted out beyond 32 are simply lost.
    std::uint32_t id = 0;
    // For the 2 x 2 grid 1 0 / 0 1, row 0 goes 0, 1, 2 and row 1 goes 1, 1, 3, so the id is 2 ^ 3
    // = 1.
    for (int i = 0; i < n; ++i) {
        auto a = static_cast<std::uint32_t>(i);
        for (int j = 0; j < n; ++j) {
            if (j > 0) a <<= 1;
            if (bits[i * n + j] == 1) a |= 1u;
        }
        id ^= a;
    }
    return static_cast<int>(id);
}

void turnGrid(const uchar* in, int n, uchar* out) {
    for (int i = 0; i < n; ++i) {
        // With n = 3 the top row of the result takes input cells 6, 3, 0.
        for (int j = 0; j < n; ++j) out[i * n + j] = in[(n - 1 - j) * n + i];
    }
}

cv::Mat toBitGrid(const MarkerDesign& design) {
    requireValidDesign(design, "the design");
    const int n = design.gridSize;
    cv::Mat bits(n, n, CV_8UC1);
    uchar* out = bits.ptr<uchar>();
    for (std::size_t i = 0; i < cellCount(n); ++i) out[i] = design.data[i] ? 0 : 1;
    return bits;
}

MarkerDesign fromBitGrid(const uchar* bits, int n) {
    MarkerDesign design;
    design.gridSize = n;
    design.data.assign(cellCount(n), false);
    for (std::size_t i = 0; i < cellCount(n); ++i) design.data[i] = bits[i] == 0;
    return design;
}

PackedTurns packTurns(const uchar* grid, int n) {
    const std::size_t cells = cellCount(n);
    std::vector<uchar> turned(grid, grid + cells);
    std::vector<uchar> next(cells);
    PackedTurns packed;
    for (int k = 0; k < 4; ++k) {
        packed[k].resize(packedWords(cells));
        packGrid(turned.data(), cells, packed[k].data());
        // The grid is turned into a second buffer, since turnGrid cannot work in place; after the
        // fourth packing no turn is needed.
        if (k < 3) {
            turnGrid(turned.data(), n, next.data());
            turned.swap(next);
        }
    }
    return packed;
}

int designId(const MarkerDesign& design) {
    const cv::Mat bits = toBitGrid(design);
    return gridId(bits.ptr<uchar>(), design.gridSize);
}

MarkerDesign rotateDesign(const MarkerDesign& design) {
    const cv::Mat bits = toBitGrid(design);
    cv::Mat turned(bits.size(), CV_8UC1);
    turnGrid(bits.ptr<uchar>(), design.gridSize, turned.ptr<uchar>());
    return fromBitGrid(turned.ptr<uchar>(), design.gridSize);
}

std::optional<RotationalDistance> rotationalHammingDistance(const MarkerDesign& a,
                                                            const MarkerDesign& b) {
    // Checked before the sizes are compared, so an invalid design throws even when the sizes
    // differ, and the message says which one it was.
    requireValidDesign(a, "the first design");
    requireValidDesign(b, "the second design");
    if (a.gridSize != b.gridSize) return std::nullopt;
    const cv::Mat bitsA = toBitGrid(a);
    const cv::Mat bitsB = toBitGrid(b);
    return rotationalDistance(packTurns(bitsA.ptr<uchar>(), a.gridSize)[0],
                              packTurns(bitsB.ptr<uchar>(), b.gridSize));
}

}  // namespace OpenCVVelmora
