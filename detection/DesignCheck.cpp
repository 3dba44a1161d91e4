#include "detection/DesignCheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "detection/Marker.h"

namespace OpenCVVelmora {

namespace {

std::size_t cellCount(const MarkerDesign& design) {
    return static_cast<std::size_t>(design.gridSize) * static_cast<std::size_t>(design.gridSize);
}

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

Packed pack(const MarkerDesign& design) {
    const std::size_t n = cellCount(design);
    Packed words((n + 63) / 64, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (design.data[i]) words[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return words;
}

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
    return closest(pack(a), turns(b));
}

namespace {

// What is known of each design before any pair is looked at: its verdict and its turns.
struct CheckedDesigns {
    std::vector<DesignVerdict> verdicts;
    std::vector<std::array<Packed, 4>> turned;
};

CheckedDesigns checkEach(const std::vector<MarkerDesign>& designs) {
    for (std::size_t i = 0; i < designs.size(); ++i) {
        checkValid(designs[i], designName(static_cast<int>(i)));
    }
    CheckedDesigns checked;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const MarkerDesign& design = designs[i];
        checked.turned.push_back(turns(design));
        const auto& t = checked.turned.back();
        DesignVerdict verdict;
        verdict.index = static_cast<int>(i);
        verdict.gridSize = design.gridSize;
        verdict.id = designId(design);
        verdict.quarterTurnSymmetric = t[0] == t[1];
        verdict.halfTurnSymmetric = t[0] == t[2];
        const std::size_t n = cellCount(design);
        std::size_t black = 0;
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
    pair.sharedId = checked.verdicts[i].id == checked.verdicts[j].id;
    pair.comparable = checked.verdicts[i].gridSize == checked.verdicts[j].gridSize;
    if (pair.comparable) pair.distance = closest(checked.turned[i][0], checked.turned[j]);
    if (pair.comparable && pair.distance->distance == 0) {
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
    std::map<std::pair<int, Packed>, std::vector<int>> byPattern;
    for (std::size_t i = 0; i < count; ++i) {
        byId[checked.verdicts[i].id].push_back(static_cast<int>(i));
        const auto& t = checked.turned[i];
        byPattern[{designs[i].gridSize, *std::min_element(t.begin(), t.end())}].push_back(
            static_cast<int>(i));
    }
    // Reported in the order of each group's first design, as the pairs were before.
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& [id, members] : byId) {
        if (!sharedIds || members.size() < 2) continue;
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
        for (int m : members) {
            const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](int d) {
                return checked.verdicts[d].id == checked.verdicts[m].id;
            });
            if (!seen) distinct.push_back(m);
        }
        if (distinct.size() < 2) continue;
        const std::string hint = suggestHint(count, key.first);
        if (distinct.size() == 2) {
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
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& line : lines) problems.push_back(std::move(line.second));
}

void findOwnProblems(std::size_t count, const CheckedDesigns& checked,
                     std::vector<std::string>& problems) {
    for (const DesignVerdict& d : checked.verdicts) {
        const std::string hint = suggestHint(count, d.gridSize);
        const std::string what = designName(d.index) + " (id " + std::to_string(d.id) + ")";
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

void forEachDesignPair(const std::vector<MarkerDesign>& designs,
                       const std::function<void(const PairVerdict&)>& onPair) {
    const CheckedDesigns checked = checkEach(designs);
    for (std::size_t i = 0; i < designs.size(); ++i) {
        for (std::size_t j = i + 1; j < designs.size(); ++j) onPair(pairVerdict(checked, i, j));
    }
}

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
    for (const auto& [id, n] : idCounts) shared += n * (n - 1) / 2;
    if (shared > 0) {
        warnings.push_back(family + ": " + std::to_string(shared) +
                           " pairs of designs share an id; the index of the design that matched "
                           "(the family's own marker id) tells their markers apart");
    }
    return warnings;
}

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
