#pragma once

#include <opencv2/core.hpp>

// Reading the cells of a binarised canonical marker image. Shared by Marker::getMarkerId and
// DesignMatcher so that both read a cell the same way. Internal to the detection library.
namespace OpenCVVelmora::MarkerCells {

/// Side of one cell in pixels for a grid of `gridSize` data cells plus the border ring.
inline int cellSide(const cv::Mat& image, int gridSize) { return image.rows / (gridSize + 2); }

/// Throws std::invalid_argument unless `image` is a non-empty `CV_8UC1` image with at least one
/// pixel per cell for `gridSize`.
void checkImage(const cv::Mat& image, int gridSize, const char* caller);

/// True when more than half of the cell's pixels (integer division) are non-zero.
bool isWhite(const cv::Mat& image, int x, int y, int cell);

/// True when every cell of the border ring is black.
bool hasBlackBorder(const cv::Mat& image, int gridSize, int cell);

/// Writes the data cells, row-major, 1 = white, into `out` (gridSize^2 bytes).
void readData(const cv::Mat& image, int gridSize, int cell, uchar* out);

/// Writes `in` (n x n, row-major) turned a quarter turn clockwise into `out`.
void rotateClockwise(const uchar* in, int n, uchar* out);

/// The id of the n x n grid at `bits` (row-major, 1 = white).
int gridId(const uchar* bits, int n);

}  // namespace OpenCVVelmora::MarkerCells
