/*
 * Renders a marker design by painting from the outside in: a white canvas, a black square over the
 * ring and data cells, then a white square for each false cell. The arguments are checked before
 * the picture is allocated, so a bad design or size throws without drawing. The RGBA variant
 * converts the grey picture, so both share the same checks and geometry.
 */
#include "detection/MarkerImage.h"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

namespace OpenCVVelmora {

namespace {
constexpr int kMaxPictureSide = 16384;
}

cv::Mat drawMarkerImage(const MarkerDesign& design, int cellPixels, int quietZoneCells) {
    const int g = design.gridSize;
    if (g < 1) {
        throw std::invalid_argument("drawMarkerImage: grid size " + std::to_string(g) +
                                    " is below 1");
    }
    // Multiplied as size_t because g * g could overflow an int. Data longer than needed passes,
    // and its surplus cells are ignored.
    const size_t needed = static_cast<size_t>(g) * static_cast<size_t>(g);
    if (design.data.size() < needed) {
        throw std::invalid_argument("drawMarkerImage: the design has " +
                                    std::to_string(design.data.size()) + " cells, grid size " +
                                    std::to_string(g) + " needs " + std::to_string(needed));
    }
    if (cellPixels < 1) {
        throw std::invalid_argument("drawMarkerImage: cell size " + std::to_string(cellPixels) +
                                    " px is below 1");
    }
    if (quietZoneCells < 0) {
        throw std::invalid_argument("drawMarkerImage: quiet zone of " +
                                    std::to_string(quietZoneCells) + " cells is negative");
    }
    // Summed in 64 bits, as g + 2 or twice the quiet zone could overflow an int. Grid size 5 with
    // quiet zone 1 gives 5 + 2 + 2 = 9 cells, so 10 px cells make a side of 90 px.
    const long long cells = static_cast<long long>(g) + 2 + 2LL * quietZoneCells;
    if (cells * cellPixels > kMaxPictureSide) {
        throw std::invalid_argument("drawMarkerImage: a picture of " + std::to_string(cells) +
                                    " cells of " + std::to_string(cellPixels) +
                                    " px exceeds 16384 px");
    }

    const int side = static_cast<int>(cells) * cellPixels;
    cv::Mat picture(side, side, CV_8UC1, cv::Scalar(255));
    const int ring = quietZoneCells * cellPixels;
    const int ringSide = (g + 2) * cellPixels;
    picture(cv::Rect(ring, ring, ringSide, ringSide)).setTo(0);
    for (int r = 0; r < g; ++r) {
        for (int c = 0; c < g; ++c) {
            // Data is row by row. With 10 px cells and quiet zone 1, cell (0, 0) starts at 10 + 10
            // = 20 px, just past the ring.
            if (design.data[static_cast<size_t>(r) * g + c]) continue;
            const cv::Rect cellRect(ring + (c + 1) * cellPixels, ring + (r + 1) * cellPixels,
                                    cellPixels, cellPixels);
            picture(cellRect).setTo(255);
        }
    }
    return picture;
}

cv::Mat drawMarkerImageRGBA(const MarkerDesign& design, int cellPixels, int quietZoneCells) {
    cv::Mat rgba;
    cv::cvtColor(drawMarkerImage(design, cellPixels, quietZoneCells), rgba, cv::COLOR_GRAY2RGBA);
    return rgba;
}

}  // namespace OpenCVVelmora
