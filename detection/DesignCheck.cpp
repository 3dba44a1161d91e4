/*
 * Judges a set of marker designs before use, finding designs that look the same after a turn,
 * designs that share an id and designs that are turned copies of one another. Each public entry
 * point except the final line-trimming helper starts from one pass that validates every design and
 * stores its verdict and packed turns, which the later steps only read. Problems of single designs
 * are reported first, in index order, and clashes between designs follow. Clashes are found by
 * grouping, so the quadratic walk over pairs runs only for callers that want a verdict for every
 * pair.
 */
#include "detection/DesignCheck.h"

#include <algorithm>
#include <functional>
#include <map>

#include <opencv2/core.hpp>

namespace OpenCVVelmora {

namespace {

std::size_t cellCount(const MarkerDesign& design) {
    // Widened before multiplying, so the product is computed in std::size_t and compares with the
    // loop counters without a sign conversion.
    return static_cast<std::size_t>(design.gridSize) * static_cast<std::size_t>(design.gridSize);
}

std::string designName(int index) { return "design " + std::to_string(index); }

std::string suggestHint(std::size_t count, int gridSize) {
    return "velmora-marker --suggest " + std::to_string(count) + " --grid " +
           std::to_string(gridSize);
}

// What is known of each design before any pair is looked at: its verdict and its turns.
struct CheckedDesigns {
    // Both vectors run parallel to the input: entry i of each belongs to design i, and pairVerdict
    // and findClashes index them that way. Element 0 of a `turned` entry is the design as given,
    // the others its further quarter turns.
    std::vector<DesignVerdict> verdicts;
    std::vector<PackedTurns> turned;
};

CheckedDesigns checkEach(const std::vector<MarkerDesign>& designs) {
    // A loop of its own, so that every design has passed validation before the first one is
    // unpacked or has its cells read.
    for (std::size_t i = 0; i < designs.size(); ++i) {
        requireValidDesign(designs[i], designName(static_cast<int>(i)));
    }
    CheckedDesigns checked;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const MarkerDesign& design = designs[i];
        const cv::Mat bits = toBitGrid(design);
        checked.turned.push_back(packTurns(bits.ptr<uchar>(), design.gridSize));
        const auto& t = checked.turned.back();
        DesignVerdict verdict;
        verdict.index = static_cast<int>(i);
        verdict.gridSize = design.gridSize;
        verdict.id = gridId(bits.ptr<uchar>(), design.gridSize);
        // A pattern equal to its quarter turn also equals its half turn, so the first flag implies
        // the second; a half-turn pattern need not have the first.
        verdict.quarterTurnSymmetric = t[0] == t[1];
        verdict.halfTurnSymmetric = t[0] == t[2];
        const std::size_t n = cellCount(design);
        std::size_t black = 0;
        // A non-zero cell in `data` counts as black. On a 4 x 4 grid, 0 black cells of 16 make the
        // design all white and 16 make it all black.
        for (std::size_t c = 0; c < n; ++c) black += design.data[c] ? 1 : 0;
        verdict.allWhite = black == 0;
        verdict.allBlack = black == n;
        checked.verdicts.push_back(verdict);
    }
    return checked;
}

PairVerdict pairVerdict(const CheckedDesigns& checked, std::size_t i, std::size_t j) {
    PairVerdict pair;
    pair.first = static_cast<int>(i);
    pair.second = static_cast<int>(j);
    // Ids are compared whatever the grid sizes; the distance below is taken only between grids of
    // one size and stays empty otherwise.
    pair.sharedId = checked.verdicts[i].id == checked.verdicts[j].id;
    pair.comparable = checked.verdicts[i].gridSize == checked.verdicts[j].gridSize;
    if (pair.comparable) {
        // One design is held still and compared with all turns of the other, which covers every
        // relative turn of the two.
        pair.distance = rotationalDistance(checked.turned[i][0], checked.turned[j]);
    }
    if (pair.comparable && pair.distance->distance == 0) {
        // Set only at distance 0, so a value here means the two are exactly one pattern, and 0
        // turns means they are identical as given.
        pair.equalAfterQuarterTurns = pair.distance->quarterTurns;
    }
    return pair;
}

// "design 3 and design 7", "designs 3, 7 and 9", "designs 3, 7, ..., 40 and 12 more".
std::string namesOf(const std::vector<int>& members) {
    constexpr std::size_t kNamed = 10;
    if (members.size() == 2) return designName(members[0]) + " and " + designName(members[1]);
    std::string names = "designs ";
    const std::size_t named = std::min(members.size(), kNamed);
    for (std::size_t k = 0; k < named; ++k) {
        // The " and " comes before the last member only when all are listed. With 13 members the
        // loop writes ten indices with commas and the line below adds " and 3 more".
        if (k > 0) names += k + 1 == members.size() ? " and " : ", ";
        names += std::to_string(members[k]);
    }
    if (named < members.size()) names += " and " + std::to_string(members.size() - named) + " more";
    return names;
}

// Only designs that share an id, or that are one pattern turned, can clash: grouping them by id
// and by their smallest turn finds every clash in time and memory linear in the designs (and in
// as many lines as there are groups), where comparing every pair would be quadratic.
void findClashes(const std::vector<MarkerDesign>& designs, const CheckedDesigns& checked,
                 bool sharedIds, std::vector<std::string>& problems) {
    const std::size_t count = designs.size();
    std::map<int, std::vector<int>> byId;
    std::map<std::pair<int, PackedGrid>, std::vector<int>> byPattern;
    for (std::size_t i = 0; i < count; ++i) {
        byId[checked.verdicts[i].id].push_back(static_cast<int>(i));
        const auto& t = checked.turned[i];
        // All turns of one pattern share the same set of four packed grids, hence the same
        // smallest one, whichever turn was given. The grid size is part of the key so that grids
        // of different sizes never fall into one group.
        byPattern[{designs[i].gridSize, *std::min_element(t.begin(), t.end())}].push_back(
            static_cast<int>(i));
    }
    // Reported in the order of each group's first design, as the pairs were before.
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& [id, members] : byId) {
        if (!sharedIds || members.size() < 2) continue;
        // Designs sharing an id may differ in grid size, so the hint takes that of the second
        // member, which leaves the first as the one kept.
        const std::string hint =
            suggestHint(count, designs[static_cast<std::size_t>(members[1])].gridSize);
        lines.emplace_back(members[0], namesOf(members) + " share id " + std::to_string(id) +
                                           ": their objects would appear on each other's "
                                           "markers; change " +
                                           (members.size() == 2 ? "one design" : "all but one") +
                                           " (" + hint + ")");
    }
    for (const auto& [key, members] : byPattern) {
        // Of designs that also share an id, that clash is reported already: keep one per id.
        std::vector<int> distinct;
        // Members 2, 5 and 9 with ids 7, 7 and 4 leave 2 and 9, so the group is then worded as a
        // pair.
        for (int m : members) {
            const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](int d) {
                return checked.verdicts[d].id == checked.verdicts[m].id;
            });
            if (!seen) distinct.push_back(m);
        }
        if (distinct.size() < 2) continue;
        const std::string hint = suggestHint(count, key.first);
        if (distinct.size() == 2) {
            // Both come from one pattern group, so their grid sizes match and some turn gives
            // distance 0; that is what fills equalAfterQuarterTurns, dereferenced below.
            const PairVerdict pair = pairVerdict(checked, distinct[0], distinct[1]);
            lines.emplace_back(distinct[0], namesOf(distinct) + " are the same pattern after " +
                                                std::to_string(*pair.equalAfterQuarterTurns) +
                                                " quarter turn(s): one printed marker is "
                                                "recognised as both; change one design (" +
                                                hint + ")");
        } else {
            lines.emplace_back(distinct[0], namesOf(distinct) +
                                                " are the same pattern turned: one printed "
                                                "marker is recognised as all of them; change all "
                                                "but one (" +
                                                hint + ")");
        }
    }
    // Indices were added in ascending order, so `first` is the lowest of its group. A design can
    // lead both an id group and a pattern group; the stable sort then keeps the id line ahead.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& line : lines) problems.push_back(std::move(line.second));
}

void findOwnProblems(std::size_t count, const CheckedDesigns& checked,
                     std::vector<std::string>& problems) {
    for (const DesignVerdict& d : checked.verdicts) {
        const std::string hint = suggestHint(count, d.gridSize);
        const std::string what = designName(d.index) + " (id " + std::to_string(d.id) + ")";
        // Tested before symmetry because a uniform grid is also quarter-turn symmetric and would
        // otherwise get the less specific message.
        if (d.allWhite || d.allBlack) {
            problems.push_back(
                what + " has an all-" + (d.allWhite ? "white" : "black") +
                " data grid: it looks the same after every turn, so its markers have no defined "
                "orientation; change the design (" +
                hint + ")");
        } else if (d.symmetric()) {
            problems.push_back(
                what + " looks the same after a " + (d.quarterTurnSymmetric ? "quarter" : "half") +
                " turn: its markers have no defined orientation and the object may appear turned; "
                "change the design (" +
                hint + ")");
        }
    }
}

}  // namespace

DesignCheckResult checkDesignSet(const std::vector<MarkerDesign>& designs) {
    const CheckedDesigns checked = checkEach(designs);
    DesignCheckResult result;
    result.designs = checked.verdicts;
    findOwnProblems(designs.size(), checked, result.problems);
    findClashes(designs, checked, true, result.problems);
    return result;
}

// Pairs come with first < second, ordered by first and then second; 4 designs give 6 calls. The
// verdict is a temporary that ends with the call, so a callback that keeps it must copy it.
void forEachDesignPair(const std::vector<MarkerDesign>& designs,
                       const std::function<void(const PairVerdict&)>& onPair) {
    const CheckedDesigns checked = checkEach(designs);
    for (std::size_t i = 0; i < designs.size(); ++i) {
        for (std::size_t j = i + 1; j < designs.size(); ++j) onPair(pairVerdict(checked, i, j));
    }
}

// Runs the per-design pass twice, once for the problems and once for the pairs, and stores n(n -
// 1) / 2 verdicts, so memory grows with the square of the set.
DesignCheckResult checkDesigns(const std::vector<MarkerDesign>& designs) {
    DesignCheckResult result = checkDesignSet(designs);
    forEachDesignPair(designs, [&](const PairVerdict& pair) { result.pairs.push_back(pair); });
    return result;
}

std::vector<std::string> designWarnings(const std::vector<MarkerDesign>& designs) {
    return checkDesignSet(designs).problems;
}

std::vector<std::string> familyWarnings(const std::string& family,
                                        const std::vector<MarkerDesign>& designs) {
    const CheckedDesigns checked = checkEach(designs);
    std::vector<std::string> warnings;
    findOwnProblems(designs.size(), checked, warnings);
    // The shared ids are the family's nature, summed up in one line; turned copies are not.
    findClashes(designs, checked, false, warnings);
    std::map<int, std::size_t> idCounts;
    for (const DesignVerdict& d : checked.verdicts) ++idCounts[d.id];
    std::size_t shared = 0;
    // Counts pairs, not designs: ids used by 3, 2 and 1 designs add 3 + 1 + 0 = 4, and an id used
    // once adds nothing.
    for (const auto& [id, n] : idCounts) shared += n * (n - 1) / 2;
    if (shared > 0) {
        warnings.push_back(family + ": " + std::to_string(shared) +
                           " pairs of designs share an id; the index of the design that matched "
                           "(the family's own marker id) tells their markers apart");
    }
    return warnings;
}

// The closing line comes on top of `maxLines`: 8 warnings with a limit of 5 give 5 lines and "...
// and 3 more", six in all. A list of exactly `maxLines` is returned unchanged.
std::vector<std::string> summarisedWarnings(const std::vector<std::string>& warnings,
                                            std::size_t maxLines) {
    if (warnings.size() <= maxLines) return warnings;
    std::vector<std::string> lines(warnings.begin(),
                                   warnings.begin() + static_cast<std::ptrdiff_t>(maxLines));
    lines.push_back("... and " + std::to_string(warnings.size() - maxLines) +
                    " more design warnings (velmora-marker --check --designs FILE lists them all)");
    return lines;
}

}  // namespace OpenCVVelmora
