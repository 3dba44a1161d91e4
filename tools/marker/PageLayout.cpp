/*
 * Turns a list of grid sizes into marker positions on pages, in millimetres. One tile size, large
 * enough for the biggest quiet zone plus cut marks and caption, is computed first and checked
 * against the page. Markers then fill equal tiles in input order, and each page's block is
 * centred. An empty list yields no pages, though the settings are still checked.
 */
#include "PageLayout.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace VelmoraTools {

PaperSize paperA4() { return {"A4", 210, 297}; }
PaperSize paperLetter() { return {"Letter", 215.9, 279.4}; }

namespace {

std::string mm(double value) {
    std::ostringstream text;
    text.precision(4);
    text << value << " mm";
    return text.str();
}

}  // namespace

std::vector<std::vector<MarkerPlacement>> layoutPages(const std::vector<int>& gridSizes,
                                                      const PageLayoutSettings& s) {
    // The negated comparison also rejects NaN, which `sideMm <= 0` would let through.
    if (!(s.sideMm > 0) || !std::isfinite(s.sideMm)) {
        throw std::invalid_argument("the marker side must be a positive number of millimetres");
    }
    if (s.quietZoneCells < 0) {
        throw std::invalid_argument("the quiet zone cannot be negative");
    }
    // Every marker's tile: the quiet-zone square, the cut marks around it, the caption below.
    // Grids of different sizes have different quiet zones, so the tile fits the largest.
    double quietMax = 0;
    for (const int g : gridSizes) {
        if (g < 1) throw std::invalid_argument("a design has a grid size below 1");
        // The ring adds one cell on either side, so the printed side spans g + 2 cells. Smaller
        // grids have bigger cells and thus wider quiet zones: at 50 mm and one quiet cell, g = 6
        // gives 62.5 mm, g = 4 about 66.7 mm.
        quietMax = std::max(quietMax, s.sideMm * (g + 2 + 2.0 * s.quietZoneCells) / (g + 2));
    }
    const double markArea = s.cutGapMm + s.cutLengthMm;
    const double tileWidth = std::max(quietMax + 2 * markArea, s.captionWidthMm + 2);
    const double tileHeight = quietMax + 2 * markArea + s.captionHeightMm;
    const double areaWidth = s.paper.widthMm - 2 * s.marginMm;
    const double areaHeight = s.paper.heightMm - 2 * s.marginMm - s.headerMm;
    if (tileWidth > areaWidth || tileHeight > areaHeight) {
        throw LayoutError("a " + mm(s.sideMm) + " marker does not fit " +
                          (s.paper.name == "A4" ? "an " : "a ") + s.paper.name +
                          " page: with its quiet zone, cut marks and caption it needs " +
                          mm(tileWidth) + " x " + mm(tileHeight) + ", the page has " +
                          mm(areaWidth) + " x " + mm(areaHeight) + " inside its margins");
    }
    // Rounds down to whole tiles. The fit check above keeps both counts at 1 or more, so `%
    // perPage` never divides by zero.
    const int columns = s.sheet ? static_cast<int>(areaWidth / tileWidth) : 1;
    const int rows = s.sheet ? static_cast<int>(areaHeight / tileHeight) : 1;
    const int perPage = columns * rows;
    std::vector<std::vector<MarkerPlacement>> pages;
    double left0 = 0;
    double top0 = 0;
    for (std::size_t i = 0; i < gridSizes.size(); ++i) {
        const int slot = static_cast<int>(i) % perPage;
        if (slot == 0) {
            // The block of markers this page holds is centred on the page's area.
            const int count = std::min<int>(perPage, static_cast<int>(gridSizes.size() - i));
            const int usedColumns = std::min(columns, count);
            // Rounds up so that a partly filled last row counts: 5 markers in 2 columns take 3
            // rows.
            const int usedRows = (count + usedColumns - 1) / usedColumns;
            left0 = s.marginMm + (areaWidth - usedColumns * tileWidth) / 2;
            top0 = s.marginMm + s.headerMm + (areaHeight - usedRows * tileHeight) / 2;
            pages.emplace_back();
        }
        const int g = gridSizes[i];
        MarkerPlacement p;
        p.designIndex = static_cast<int>(i);
        p.ringSideMm = s.sideMm;
        p.cellMm = s.sideMm / (g + 2);
        p.quietSideMm = p.cellMm * (g + 2 + 2 * s.quietZoneCells);
        const double tileLeft = left0 + (slot % columns) * tileWidth;
        const double tileTop = top0 + (slot / columns) * tileHeight;
        // A marker with a smaller quiet zone than the largest is centred in the shared square, so
        // cut marks and captions still fit the tile.
        const double squareTop = tileTop + markArea + (quietMax - p.quietSideMm) / 2;
        p.quietLeftMm = tileLeft + (tileWidth - p.quietSideMm) / 2;
        p.quietTopMm = squareTop;
        p.ringLeftMm = p.quietLeftMm + s.quietZoneCells * p.cellMm;
        p.ringTopMm = p.quietTopMm + s.quietZoneCells * p.cellMm;
        p.captionCentreXMm = tileLeft + tileWidth / 2;
        // The baseline sits 70% down the caption strip, leaving the rest for descenders.
        p.captionBaselineMm = tileTop + quietMax + 2 * markArea + s.captionHeightMm * 0.7;
        pages.back().push_back(p);
    }
    return pages;
}

}  // namespace VelmoraTools
