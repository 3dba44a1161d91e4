#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "detection/DesignCheck.h"
#include "detection/MarkerDesign.h"

namespace VelmoraTools {

// The checker's result (of checkDesignSet on `designs`) as tables a person reads: designs,
// every pair (computed as written, never all held), then the problems. Throws
// std::runtime_error as soon as `out` fails.
void writeCheckText(std::ostream& out, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                    const OpenCVVelmora::DesignCheckResult& result);

// The same as one JSON document, written as it is computed:
//   {"ok": bool, "designs": [{"index", "gridSize", "id", "symmetry": "none"|"half turn"|
//    "quarter turn", "allWhite", "allBlack"}], "pairs": [{"first", "second", "sharedId",
//    "comparable", "equalAfterQuarterTurns": n|null, "minHammingDistance": n|null,
//    "closestQuarterTurns": n|null}], "problems": [text]}
void writeCheckJson(std::ostream& out, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                    const OpenCVVelmora::DesignCheckResult& result);

}  // namespace VelmoraTools
