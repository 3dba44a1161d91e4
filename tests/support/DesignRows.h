#pragma once

// Designs written in tests as they are printed: one string per row, top to bottom.

#include <string>
#include <vector>

#include "detection/MarkerDesign.h"

namespace VelmoraTest {

/// The design whose rows, top to bottom, are `rows`, each read left to right: '1' = black cell,
/// '0' = white cell, as MarkerDesign::data has them (true = black). Throws std::invalid_argument
/// unless the rows form a square of '0' and '1' characters.
OpenCVVelmora::MarkerDesign designOf(const std::vector<std::string>& rows);

/// Designs that every part taking designs must refuse: the built-in design with its data cut to
/// 24 cells (shorter than gridSize^2), and a design with a grid size of 0.
std::vector<OpenCVVelmora::MarkerDesign> unusableDesigns();

}  // namespace VelmoraTest
