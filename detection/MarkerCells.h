#pragma once

#include <opencv2/core.hpp>
#include <vector>

// Reading the cells of a binarised canonical marker image. Shared by Marker::getMarkerId and
// DesignMatcher so that both apply the same cell rule and visit the same cells. Internal to the
// detection library.
namespace OpenCVVelmora::MarkerCells {

/// Side of one cell in pixels for a grid of `gridSize` data cells plus the border ring.
inline int cellSide(const cv::Mat& image, int gridSize) { return image.rows / (gridSize + 2); }

/// Throws std::invalid_argument unless `image` is a non-empty `CV_8UC1` image with at least one
/// pixel per cell for `gridSize`.
void checkImage(const cv::Mat& image, int gridSize, const char* caller);

/// A cell is white when strictly more than half of its counted pixels (integer division) are
/// non-zero. Every cell counter decides by this rule, so that all read a cell alike.
inline bool isWhite(int nonZeroPixels, int countedPixels) {
    return nonZeroPixels > countedPixels / 2;
}

/// Counts a cell's non-zero pixels with countNonZero on a view of the image.
struct ViewCounter {
    const cv::Mat& image;
    int cell;
    bool white(int x, int y) const {
        return isWhite(cv::countNonZero(image(cv::Rect(x * cell, y * cell, cell, cell))),
                       cell * cell);
    }
};

/// Where the cells lie in a canonical image, and which part of each is counted.
struct CellLayout {
    /// Pixel edges of the gridSize + 3 cell boundaries along either axis: cell k spans
    /// [edges[k], edges[k + 1]).
    std::vector<int> edges;
    /// Pixels left out at the start and at the end of cell k along either axis.
    std::vector<int> insets;

    /// Whole cells of `cellSide` pixels from the top-left (the classic layout) or, with
    /// `spread`, the image's full side divided among the cells; `cellMargin` is the fraction of
    /// each cell's side left out along each of its sides (rounded, at least one pixel counted).
    void build(int imageSide, int gridSize, bool spread, float cellMargin);
};

/// The same cell rule (isWhite) from the integral image (CV_32S) of an image that holds only 0
/// and 255. With the classic layout and no margin this is exactly the ViewCounter's decision.
struct IntegralCounter {
    const cv::Mat& integral;
    const CellLayout& layout;
    bool white(int x, int y) const {
        const int x0 = layout.edges[x] + layout.insets[x];
        const int x1 = layout.edges[x + 1] - layout.insets[x];
        const int y0 = layout.edges[y] + layout.insets[y];
        const int y1 = layout.edges[y + 1] - layout.insets[y];
        const int* top = integral.ptr<int>(y0);
        const int* bottom = integral.ptr<int>(y1);
        const int nonZero = (bottom[x1] - bottom[x0] - top[x1] + top[x0]) / 255;
        return isWhite(nonZero, (x1 - x0) * (y1 - y0));
    }
};

/// True when every cell of the border ring is black: rows 0 and gridSize + 1 in full, the other
/// rows at columns 0 and gridSize + 1, stopping at the first white cell.
template <class Counter>
bool hasBlackBorder(int gridSize, const Counter& count) {
    const int last = gridSize + 1;
    for (int y = 0; y <= last; ++y) {
        const int step = (y == 0 || y == last) ? 1 : last;
        for (int x = 0; x <= last; x += step) {
            if (count.white(x, y)) return false;
        }
    }
    return true;
}

/// Writes the data cells, row-major, 1 = white, into `out` (gridSize^2 bytes).
template <class Counter>
void readData(int gridSize, const Counter& count, uchar* out) {
    for (int r = 0; r < gridSize; ++r) {
        for (int c = 0; c < gridSize; ++c) {
            out[r * gridSize + c] = count.white(c + 1, r + 1) ? 1 : 0;
        }
    }
}

}  // namespace OpenCVVelmora::MarkerCells
