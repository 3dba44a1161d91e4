/*
 * Tells whether a set of marker designs can be told apart and oriented. Each design is validated,
 * packed into bits in its four quarter turns, and given the detector's id; then every pair is
 * compared by id and by the smallest number of differing cells over the turns. The verdicts become
 * a list of problem texts, and the family variant replaces the shared-id texts with one summary.
 * That variant steps through the list by position, so it depends on the order in which the texts
 * were added.
 */
#include "DesignCheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "detection/Marker.h"

namespace VelmoraTools {

using OpenCVVelmora::MarkerDesign;

namespace {

// Both factors are widened before multiplying, so a large grid cannot overflow int.
std::size_t cellCount(const MarkerDesign& design) {
    return static_cast<std::size_t>(design.gridSize) * static_cast<std::size_t>(design.gridSize);
}

// The grid size is tested first because cellCount would turn -3 into a plausible 9 cells. Data
// longer than the grid is accepted, and the functions here read just the first cellCount entries.
void checkValid(const MarkerDesign& design, const std::string& name) {
    if (design.gridSize < 1) {
        throw std::invalid_argument(name + " has grid size " + std::to_string(design.gridSize) +
                                    "; it must be at least 1");
    }
    if (design.data.size() < cellCount(design)) {
        throw std::invalid_argument(name + " of grid size " + std::to_string(design.gridSize) +
                                    " needs " + std::to_string(cellCount(design)) +
                                    " cells but holds " + std::to_string(design.data.size()));
    }
}

// Cells packed 64 to a word, so that comparing two designs is a few XORs and bit counts; every
// pair of a large set is compared.
using Packed = std::vector<std::uint64_t>;

// A 9 x 9 grid has 81 cells and takes (81 + 63) / 64 = 2 words; its cell 70 is bit 6 of word 1.
// The unused high bits stay zero, so they add nothing to a distance and whole words can be
// compared for equality.
Packed pack(const MarkerDesign& design) {
    const std::size_t n = cellCount(design);
    Packed words((n + 63) / 64, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (design.data[i]) words[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return words;
}

// Both arguments must come from grids of the same size, as the loop takes its word count from `a`
// alone.
int packedDistance(const Packed& a, const Packed& b) {
    int distance = 0;
    for (std::size_t w = 0; w < a.size(); ++w) distance += std::popcount(a[w] ^ b[w]);
    return distance;
}

// A design and its three clockwise quarter turns, packed.
std::array<Packed, 4> turns(const MarkerDesign& design) {
    std::array<Packed, 4> packed;
    MarkerDesign turned = design;
    packed[0] = pack(turned);
    // Each turn starts from the previous one, so packed[k] is the design after k clockwise quarter
    // turns.
    for (int k = 1; k < 4; ++k) {
        turned = rotateDesign(turned);
        packed[k] = pack(turned);
    }
    return packed;
}

RotationalDistance closest(const Packed& a, const std::array<Packed, 4>& b) {
    RotationalDistance best{packedDistance(a, b[0]), 0};
    for (int k = 1; k < 4; ++k) {
        const int distance = packedDistance(a, b[k]);
        // Strictly less keeps the fewest turns on a tie: distances 5, 3, 3, 4 give distance 3 at
        // one turn.
        if (distance < best.distance) best = {distance, k};
    }
    return best;
}

std::string designName(int index) { return "design " + std::to_string(index); }

std::string suggestHint(std::size_t count, int gridSize) {
    return "velmora-marker --suggest " + std::to_string(count) + " --grid " +
           std::to_string(gridSize);
}

}  // namespace

int designId(const MarkerDesign& design) {
    checkValid(design, "the design");
    // The detector's own id function over its bit grid (1 = white), so the two cannot drift.
    const int n = design.gridSize;
    cv::Mat bits(n, n, CV_8UC1);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // A set cell in the design is black, so the value is inverted for the detector's grid.
            bits.at<uchar>(r, c) = design.data[static_cast<std::size_t>(r) * n + c] ? 0 : 1;
        }
    }
    return OpenCVVelmora::Marker::mat2id(bits);
}

MarkerDesign rotateDesign(const MarkerDesign& design) {
    checkValid(design, "the design");
    const int n = design.gridSize;
    MarkerDesign turned;
    turned.gridSize = n;
    turned.data.assign(cellCount(design), false);
    // Clockwise: the left column, read bottom to top, becomes the top row.
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // With n = 3, the top left cell (r = 0, c = 0) reads index (3 - 1 - 0) * 3 + 0 = 6,
            // the bottom left cell of the original.
            turned.data[static_cast<std::size_t>(r) * n + c] =
                design.data[static_cast<std::size_t>(n - 1 - c) * n + r];
        }
    }
    return turned;
}

std::optional<RotationalDistance> rotationalHammingDistance(const MarkerDesign& a,
                                                            const MarkerDesign& b) {
    checkValid(a, "the first design");
    checkValid(b, "the second design");
    if (a.gridSize != b.gridSize) return std::nullopt;
    // Turning `b` alone is enough: turning both would repeat the same four relative positions. The
    // quarterTurns returned are therefore the clockwise turns of `b` that bring it closest to `a`.
    return closest(pack(a), turns(b));
}

// All designs are validated before any work, so that an error names the design by its index. The
// three stages after that depend on each other: pairs use the ids and turns of the first loop, and
// the texts use both sets of verdicts.
DesignCheckResult checkDesigns(const std::vector<MarkerDesign>& designs) {
    for (std::size_t i = 0; i < designs.size(); ++i) {
        checkValid(designs[i], designName(static_cast<int>(i)));
    }
    DesignCheckResult result;
    std::vector<std::array<Packed, 4>> turned;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const MarkerDesign& design = designs[i];
        turned.push_back(turns(design));
        DesignVerdict verdict;
        verdict.index = static_cast<int>(i);
        verdict.gridSize = design.gridSize;
        verdict.id = designId(design);
        // A pattern that survives a quarter turn also survives a half turn, so both flags are then
        // set; the message below tests the quarter turn first to report the stronger symmetry.
        verdict.quarterTurnSymmetric = turned[i][0] == turned[i][1];
        verdict.halfTurnSymmetric = turned[i][0] == turned[i][2];
        const std::size_t n = cellCount(design);
        std::size_t black = 0;
        // Counts up to n and not data.size(), because cells beyond the grid must not affect the
        // verdict.
        for (std::size_t c = 0; c < n; ++c) black += design.data[c] ? 1 : 0;
        verdict.allWhite = black == 0;
        verdict.allBlack = black == n;
        result.designs.push_back(verdict);
    }
    for (std::size_t i = 0; i < designs.size(); ++i) {
        // Starting at i + 1 visits each unordered pair once, so three designs give (0,1), (0,2)
        // and (1,2).
        for (std::size_t j = i + 1; j < designs.size(); ++j) {
            PairVerdict pair;
            pair.first = static_cast<int>(i);
            pair.second = static_cast<int>(j);
            // Ids are compared even between different grid sizes, whereas a cell distance needs
            // equal sizes and is otherwise left unset.
            pair.sharedId = result.designs[i].id == result.designs[j].id;
            pair.comparable = designs[i].gridSize == designs[j].gridSize;
            if (pair.comparable) pair.distance = closest(turned[i][0], turned[j]);
            if (pair.comparable && pair.distance->distance == 0) {
                // The optional may hold 0, for identical patterns, and still counts as set when
                // tested below.
                pair.equalAfterQuarterTurns = pair.distance->quarterTurns;
            }
            result.pairs.push_back(pair);
        }
    }

    const std::size_t count = designs.size();
    for (const DesignVerdict& d : result.designs) {
        const std::string hint = suggestHint(count, d.gridSize);
        const std::string what = designName(d.index) + " (id " + std::to_string(d.id) + ")";
        // A uniform grid also equals all its turns, so it is tested before symmetry to get its own
        // message. The else keeps it to one text per design, which familyWarnings relies on when
        // it counts.
        if (d.allWhite || d.allBlack) {
            result.problems.push_back(
                what + " has an all-" + (d.allWhite ? "white" : "black") +
                " data grid: it looks the same after every turn, so its markers have no defined "
                "orientation; change the design (" +
                hint + ")");
        } else if (d.symmetric()) {
            result.problems.push_back(
                what + " looks the same after a " + (d.quarterTurnSymmetric ? "quarter" : "half") +
                " turn: its markers have no defined orientation and the object may appear turned; "
                "change the design (" +
                hint + ")");
        }
    }
    for (const PairVerdict& p : result.pairs) {
        const std::string hint =
            suggestHint(count, designs[static_cast<std::size_t>(p.second)].gridSize);
        const std::string both = designName(p.first) + " and " + designName(p.second);
        // A shared id takes precedence over a turned match, so a pair adds at most one text.
        // familyWarnings repeats these two tests in the same order; changing one place without the
        // other would make it pick the wrong texts.
        if (p.sharedId) {
            result.problems.push_back(both + " share id " +
                                      std::to_string(result.designs[p.first].id) +
                                      ": their objects would appear on each other's markers; "
                                      "change one design (" +
                                      hint + ")");
        } else if (p.equalAfterQuarterTurns) {
            result.problems.push_back(
                both + " are the same pattern after " + std::to_string(*p.equalAfterQuarterTurns) +
                " quarter turn(s): one printed marker is recognised as both; change one design (" +
                hint + ")");
        }
    }
    return result;
}

std::vector<std::string> designWarnings(const std::vector<MarkerDesign>& designs) {
    return checkDesigns(designs).problems;
}

std::vector<std::string> familyWarnings(const std::string& family,
                                        const std::vector<MarkerDesign>& designs) {
    const DesignCheckResult result = checkDesigns(designs);
    std::vector<std::string> warnings;
    std::size_t shared = 0;
    std::size_t p = 0;
    // checkDesigns lists one problem per flawed design first, then one per flawed pair.
    const auto ownProblems = static_cast<std::size_t>(std::count_if(
        result.designs.begin(), result.designs.end(),
        [](const DesignVerdict& d) { return d.allWhite || d.allBlack || d.symmetric(); }));
    // `p` ends at the first pair text. With 2 flawed designs, a pair sharing an id and then a
    // turned match, `p` is 2, the shared text at 2 is skipped and the text at 3 is copied.
    for (; p < ownProblems; ++p) warnings.push_back(result.problems[p]);
    for (const PairVerdict& pair : result.pairs) {
        if (pair.sharedId) {
            ++shared;
            // Steps over this pair's text without copying it; the summary below stands for all of
            // them.
            ++p;
        } else if (pair.equalAfterQuarterTurns) {
            warnings.push_back(result.problems[p++]);
        }
    }
    if (shared > 0) {
        warnings.push_back(family + ": " + std::to_string(shared) +
                           " pairs of designs share an id; the index of the design that matched "
                           "(the family's own marker id) tells their markers apart");
    }
    return warnings;
}

}  // namespace VelmoraTools
