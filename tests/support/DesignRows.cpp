/*
 * Turns printed rows of '0' and '1' into marker designs, refusing malformed input by exception,
 * and supplies designs whose grid size and cell data make them invalid.
 */
#include "DesignRows.h"

#include <stdexcept>

#include "detection/BuiltInDesign.h"

namespace VelmoraTest {

OpenCVVelmora::MarkerDesign designOf(const std::vector<std::string>& rows) {
    if (rows.empty()) throw std::invalid_argument("designOf: no rows");
    OpenCVVelmora::MarkerDesign design;
    design.gridSize = static_cast<int>(rows.size());
    // Cells are appended row by row, so cell (r, c) ends at index r * gridSize + c only if data
    // starts empty.
    design.data.clear();
    for (const std::string& row : rows) {
        if (row.size() != rows.size()) {
            throw std::invalid_argument("designOf: row \"" + row + "\" of " +
                                        std::to_string(rows.size()) + " rows is not square");
        }
        for (const char c : row) {
            if (c != '0' && c != '1') {
                throw std::invalid_argument(std::string("designOf: unexpected character '") + c +
                                            "' in row \"" + row + "\"");
            }
            design.data.push_back(c == '1');
        }
    }
    return design;
}

std::vector<OpenCVVelmora::MarkerDesign> unusableDesigns() {
    OpenCVVelmora::MarkerDesign shortData = OpenCVVelmora::builtInDesign();
    // Only the data shrinks; gridSize keeps its value, so the two disagree.
    shortData.data.resize(24);
    OpenCVVelmora::MarkerDesign noGrid;
    noGrid.gridSize = 0;
    return {shortData, noGrid};
}

}  // namespace VelmoraTest
