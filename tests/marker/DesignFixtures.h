#pragma once

#include <string>
#include <vector>

#include "detection/BuiltInDesign.h"
#include "detection/MarkerDesign.h"

namespace VelmoraMarkerTest {

// A design from its rows as printed, '1' = black cell.
inline OpenCVVelmora::MarkerDesign designOf(const std::vector<std::string>& rows) {
    OpenCVVelmora::MarkerDesign design;
    design.gridSize = static_cast<int>(rows.size());
    design.data.clear();
    for (const std::string& row : rows) {
        for (const char c : row) design.data.push_back(c == '1');
    }
    return design;
}

// The application's built-in design (id 89).
inline OpenCVVelmora::MarkerDesign builtIn() { return OpenCVVelmora::builtInDesign(); }

}  // namespace VelmoraMarkerTest
