#pragma once

#include <opencv2/core.hpp>

// Reading the cells of a binarised canonical marker image. Shared by Marker::getMarkerId and
// DesignMatcher so that both apply the same cell rule and visit the same cells. Internal to the
// detection library.
namespace OpenCVVelmora::MarkerCells {

/// Side of one cell in pixels for a grid of `gridSize` data cells plus the border ring.
inline int cellSide(const cv::Mat& image, int gridSize) { return image.rows / (gridSize + 2); }

/// Throws std::invalid_argument unless `image` is a non-empty `CV_8UC1` image with at least one
/// pixel per cell for `gridSize`.
void checkImage(const cv::Mat& image, int gridSize, const char* caller);

/// A cell is white when strictly more than half of its pixels (integer division) are non-zero.
inline bool isWhite(int nonZeroPixels, int cell) { return nonZeroPixels > (cell * cell) / 2; }

/// Counts a cell's non-zero pixels with countNonZero on a view of the image.
struct ViewCounter {
    const cv::Mat& image;
    int cell;
    int operator()(int x, int y) const {
        return cv::countNonZero(image(cv::Rect(x * cell, y * cell, cell, cell)));
    }
};

/// The same count from the integral image (CV_32S) of an image that holds only 0 and 255.
struct IntegralCounter {
    const cv::Mat& integral;
    int cell;
    int operator()(int x, int y) const {
        const int x0 = x * cell;
        const int y0 = y * cell;
        const int* top = integral.ptr<int>(y0);
        const int* bottom = integral.ptr<int>(y0 + cell);
        return (bottom[x0 + cell] - bottom[x0] - top[x0 + cell] + top[x0]) / 255;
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
            if (isWhite(count(x, y), count.cell)) return false;
        }
    }
    return true;
}

/// Writes the data cells, row-major, 1 = white, into `out` (gridSize^2 bytes).
template <class Counter>
void readData(int gridSize, const Counter& count, uchar* out) {
    for (int r = 0; r < gridSize; ++r) {
        for (int c = 0; c < gridSize; ++c) {
            out[r * gridSize + c] = isWhite(count(c + 1, r + 1), count.cell) ? 1 : 0;
        }
    }
}

/// Writes `in` (n x n, row-major) turned a quarter turn clockwise into `out`.
void rotateClockwise(const uchar* in, int n, uchar* out);

/// The id of the n x n grid at `bits` (row-major, 1 = white).
int gridId(const uchar* bits, int n);

}  // namespace OpenCVVelmora::MarkerCells
