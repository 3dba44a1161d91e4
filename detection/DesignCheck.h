#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detection/MarkerDesign.h"
#include "detection/MarkerGrid.h"

// The design checker. The id, the quarter turn and the rotational distance it applies are the
// grid toolkit's (MarkerGrid.h: designId, rotateDesign, rotationalHammingDistance).
namespace OpenCVVelmora {

// What the checker found about one design.
struct DesignVerdict {
    int index = 0;  // position in the checked list, from 0
    int gridSize = 0;
    int id = 0;
    // Equal to itself after a quarter turn (then also after a half turn).
    bool quarterTurnSymmetric = false;
    // Equal to itself after a half turn.
    bool halfTurnSymmetric = false;
    bool allWhite = false;
    bool allBlack = false;
    // A design that looks the same after a turn has no defined orientation.
    bool symmetric() const { return halfTurnSymmetric; }
};

// What the checker found about one pair of designs (first < second).
struct PairVerdict {
    int first = 0;
    int second = 0;
    bool sharedId = false;
    // Same grid size; otherwise the remaining fields are empty.
    bool comparable = false;
    // Clockwise quarter turns of `second` that make it equal `first` (lowest), if any.
    std::optional<int> equalAfterQuarterTurns;
    std::optional<RotationalDistance> distance;
};

struct DesignCheckResult {
    std::vector<DesignVerdict> designs;
    std::vector<PairVerdict> pairs;  // checkDesigns: every pair, in order (0,1), (0,2), ...
    // One line per problem, in the order of designWarnings: each design's own, then the clashes
    // in the order of their first design.
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
};

// Checks every design and finds every problem, without listing pairs (`pairs` stays empty):
// time and memory linear in the number of designs. A problem is: designs with one id (their
// objects would appear on each other's markers), designs equal after a turn (one printed marker
// is recognised as each), one line per such group of designs, and a design that is symmetric
// under a quarter or half turn (including an all-white or all-black data grid), one line each.
// Throws std::invalid_argument naming the design when one is invalid.
DesignCheckResult checkDesignSet(const std::vector<MarkerDesign>& designs);

// Calls `onPair` for every pair of designs, in the order (0,1), (0,2), ..., (1,2), ..., keeping
// none: for reports of any length. Throws like checkDesignSet.
void forEachDesignPair(const std::vector<MarkerDesign>& designs,
                       const std::function<void(const PairVerdict&)>& onPair);

// checkDesignSet with every pair listed in `pairs`: n (n - 1) / 2 of them, so for small sets.
DesignCheckResult checkDesigns(const std::vector<MarkerDesign>& designs);

// The problems of checkDesignSet as warning lines for a log, one per problem, each saying what
// to do; empty when the designs are fine. Throws like checkDesignSet.
std::vector<std::string> designWarnings(const std::vector<MarkerDesign>& designs);

// The same for the designs of the marker family `family`. Its designs share ids by the hundred
// (the id folds each row into a few bits), which the matched design's index resolves, so those
// are summed up in one line; any other problem gets its own line. Throws like checkDesigns.
std::vector<std::string> familyWarnings(const std::string& family,
                                        const std::vector<MarkerDesign>& designs);

// How many warning lines the tools print and each screen logs before summing up the rest.
inline constexpr std::size_t kMaxWarningLines = 20;

// At most `maxLines` of `warnings`, then one line saying how many more there are.
std::vector<std::string> summarisedWarnings(const std::vector<std::string>& warnings,
                                            std::size_t maxLines = kMaxWarningLines);

}  // namespace OpenCVVelmora
