/*
 * Rejects canonical images whose cells could not be read, and works out the pixel edges and insets
 * that IntegralCounter counts between.
 */
#include "detection/MarkerCells.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace OpenCVVelmora::MarkerCells {

void checkImage(const cv::Mat& image, int gridSize, const char* caller) {
    if (image.empty() || image.type() != CV_8UC1) {
        throw std::invalid_argument(std::string(caller) +
                                    ": the marker image must be a non-empty CV_8UC1 image");
    }
    // Must precede cellSide, which divides by gridSize + 2.
    if (gridSize < 1) {
        throw std::invalid_argument(std::string(caller) + ": grid size " +
                                    std::to_string(gridSize) + " is below 1");
    }
    const int cell = cellSide(image, gridSize);
    // The cell side comes from the rows alone, so the width is checked separately: 100 rows and
    // grid size 5 need 7 * 14 = 98 columns.
    if (cell < 1 || image.cols < (gridSize + 2) * cell) {
        throw std::invalid_argument(std::string(caller) + ": a " + std::to_string(image.cols) +
                                    " x " + std::to_string(image.rows) +
                                    " image has less than one pixel per cell for grid size " +
                                    std::to_string(gridSize));
    }
}

void CellLayout::build(int imageSide, int gridSize, bool spread, float cellMargin) {
    const int cells = gridSize + 2;
    const int cell = imageSide / cells;
    edges.resize(static_cast<size_t>(cells) + 1);
    insets.resize(static_cast<size_t>(cells));
    // Multiplying before dividing spreads the remainder: 100 px over 7 cells gives 0, 14, 28, 42,
    // 57, 71, 85, 100, where the classic edges end at 98.
    for (int k = 0; k <= cells; ++k) edges[k] = spread ? k * imageSide / cells : k * cell;
    for (int k = 0; k < cells; ++k) {
        const int side = edges[k + 1] - edges[k];
        const int inset = static_cast<int>(cellMargin * static_cast<float>(side) + 0.5f);
        // The cap leaves a pixel or two to count however large the margin: side 15 allows 7, side
        // 14 allows 6.
        insets[k] = std::min(inset, (side - 1) / 2);
    }
}

}  // namespace OpenCVVelmora::MarkerCells
