#pragma once

#include <string>
#include <vector>

#include "detection/MarkerDesign.h"
#include "tools/common/DesignCheck.h"

namespace VelmoraTools {

// The checker's result as tables a person reads: designs, pairs, then the problems.
std::string formatCheckText(const DesignCheckResult& result);

// The checker's result as one JSON document:
//   {"ok": bool, "designs": [{"index", "gridSize", "id", "symmetry": "none"|"half turn"|
//    "quarter turn", "allWhite", "allBlack"}], "pairs": [{"first", "second", "sharedId",
//    "comparable", "equalAfterQuarterTurns": n|null, "minHammingDistance": n|null,
//    "closestQuarterTurns": n|null}], "problems": [text]}
std::string formatCheckJson(const DesignCheckResult& result);

}  // namespace VelmoraTools
