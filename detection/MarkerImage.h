#pragma once

#include <opencv2/core.hpp>

#include "detection/MarkerDesign.h"

namespace OpenCVVelmora {

/// Draws `design` as a printable marker picture: the data cells (true = black 0, false = white
/// 255) inside a black ring one cell wide, inside a white quiet zone of `quietZoneCells` cells.
/// Every cell is `cellPixels` x `cellPixels` pixels, so the picture is square with side
/// (gridSize + 2 + 2 * quietZoneCells) * cellPixels. Returns a new `CV_8UC1` matrix.
/// Throws std::invalid_argument for gridSize < 1, data shorter than gridSize^2, cellPixels < 1,
/// quietZoneCells < 0, or a picture side above 16384 pixels.
cv::Mat drawMarkerImage(const MarkerDesign& design, int cellPixels, int quietZoneCells = 1);

/// The same picture as `CV_8UC4` with bytes r, g, b, a (grey in r, g and b; alpha 255), the
/// layout of the application's frames and textures.
cv::Mat drawMarkerImageRGBA(const MarkerDesign& design, int cellPixels, int quietZoneCells = 1);

}  // namespace OpenCVVelmora
