#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace VelmoraTools {

// A marker that does not fit the chosen page; the message gives both sizes.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Paper size in millimetres, portrait.
struct PaperSize {
    std::string name;
    double widthMm = 0;
    double heightMm = 0;
};
PaperSize paperA4();
PaperSize paperLetter();

// Where one marker goes on a page. All lengths in millimetres from the page's top-left corner,
// x to the right, y down.
struct MarkerPlacement {
    int designIndex = 0;
    // Top-left corner of the white quiet-zone square (the marker picture).
    double quietLeftMm = 0;
    double quietTopMm = 0;
    // Top-left corner of the black ring's outer edge and its side (the printed size).
    double ringLeftMm = 0;
    double ringTopMm = 0;
    double ringSideMm = 0;
    // Side of one cell and of the whole quiet-zone square.
    double cellMm = 0;
    double quietSideMm = 0;
    // Baseline centre of the caption, below the cut marks.
    double captionCentreXMm = 0;
    double captionBaselineMm = 0;
};

struct PageLayoutSettings {
    PaperSize paper = paperA4();
    // Printed side of every marker: the black ring's outer edge.
    double sideMm = 50;
    // White cells around the ring.
    int quietZoneCells = 1;
    // Several markers per page instead of one.
    bool sheet = false;
    // Blank border of the page that printers may not reach.
    double marginMm = 10;
    // Room above the markers for the page's line stating the printed size.
    double headerMm = 8;
    // Cut marks start this far outside the quiet zone and are this long.
    double cutGapMm = 2;
    double cutLengthMm = 4;
    // Height reserved for a caption below the cut marks, and the widest caption (from the
    // renderer's font metrics).
    double captionHeightMm = 5;
    double captionWidthMm = 0;
};

// Places the markers of designs with the given grid sizes (in this order) on pages: one per page,
// centred, or with `sheet` row by row in as many columns and rows as fit. Throws LayoutError when
// one marker does not fit the page inside its margins, and std::invalid_argument for a side that
// is not positive, a negative quiet zone or a grid size below 1.
std::vector<std::vector<MarkerPlacement>> layoutPages(const std::vector<int>& gridSizes,
                                                      const PageLayoutSettings& settings);

}  // namespace VelmoraTools
