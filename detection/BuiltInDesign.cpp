/*
 * Turns five strings into a row-major design; data is indexed without resizing, so a new
 * MarkerDesign must already hold 25 cells.
 */
#include "detection/BuiltInDesign.h"

#include <cstddef>

namespace OpenCVVelmora {

MarkerDesign builtInDesign() {
    static const char* const rows[] = {"01111", "10001", "01000", "01000", "01000"};
    MarkerDesign design;
    design.gridSize = 5;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c)
            design.data[static_cast<std::size_t>(r * 5 + c)] = rows[r][c] == '1';
    }
    return design;
}

}  // namespace OpenCVVelmora
