#pragma once

#include <vector>

namespace OpenCVVelmora {

/// Largest grid size a design may have: the detector reads cells of a 100 x 100 canonical image
/// and needs them at least one pixel wide.
inline constexpr int kMaxDesignGridSize = 98;

/// One configured marker pattern: the data cells inside the one-cell black border ring.
///
/// `data` is row-major: entry `r * gridSize + c` is the cell in row `r` (0 = top) and column `c`
/// (0 = left); `true` = black cell, `false` = white cell. It must hold at least
/// `gridSize * gridSize` entries; extra entries are ignored. A plain value type: copy freely.
struct MarkerDesign {
    /// Data cells per side (the border ring is not counted). Default 5.
    int gridSize = 5;
    /// The data cells, default 25 x `false` (all white).
    std::vector<bool> data = std::vector<bool>(25, false);
};

}  // namespace OpenCVVelmora
