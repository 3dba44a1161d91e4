/*
 * Looks up which designs a candidate's cells show by sorting the designs of each grid size once
 * and binary searching the four turns of the read grid. Both match overloads fill each size
 * group's orientations and read flag, collect exact matches through findInGroup, then call finish,
 * which tries correction only when there are none and puts the result in design order. The groups'
 * scratch buffers and the integral image are overwritten by each call, so one matcher must not run
 * two matches at once. Only the correctors can be shared between matchers, under a lock.
 */
#include "detection/DesignMatcher.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "detection/MarkerCells.h"
#include "detection/MarkerGrid.h"

namespace OpenCVVelmora {

DesignMatcher::DesignMatcher(const std::vector<cv::Mat>& designs,
                             std::shared_ptr<SharedCorrectors> shared)
    : m_shared(std::move(shared)) {
    for (size_t d = 0; d < designs.size(); ++d) {
        const cv::Mat& design = designs[d];
        if (design.empty() || design.type() != CV_8UC1 || design.rows != design.cols) {
            throw std::invalid_argument("DesignMatcher: design " + std::to_string(d) +
                                        " is not a square, non-empty CV_8UC1 bit grid");
        }
        const int g = design.rows;
        auto group = std::find_if(m_groups.begin(), m_groups.end(),
                                  [g](const SizeGroup& s) { return s.gridSize == g; });
        if (group == m_groups.end()) {
            group = m_groups.insert(m_groups.end(), SizeGroup{});
            group->gridSize = g;
        }
        const cv::Mat cells = design.isContinuous() ? design : design.clone();
        group->sortedCells.insert(group->sortedCells.end(), cells.datastart, cells.dataend);
        group->designIndices.push_back(static_cast<int>(d));
    }

    for (SizeGroup& group : m_groups) {
        const size_t cellCount = static_cast<size_t>(group.gridSize) * group.gridSize;
        // Copies of the unsorted cells and indices, because the loop below overwrites both vectors
        // in place while still reading entries by their old position.
        const std::vector<uchar> unsorted = group.sortedCells;
        const std::vector<int> indices = group.designIndices;
        std::vector<size_t> order(indices.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // The order must be the byte order of memcmp, since findInGroup searches with the same
        // comparison. Being stable, the sort keeps designs with identical cells in list order,
        // next to each other.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::memcmp(&unsorted[a * cellCount], &unsorted[b * cellCount], cellCount) < 0;
        });
        for (size_t e = 0; e < order.size(); ++e) {
            std::memcpy(&group.sortedCells[e * cellCount], &unsorted[order[e] * cellCount],
                        cellCount);
            group.designIndices[e] = indices[order[e]];
        }
        // Sized once for four turns, so that matching writes into it without allocating.
        group.orientations.resize(4 * cellCount);
        m_gridSizes.push_back(group.gridSize);
    }
}

void DesignMatcher::match(cv::Mat& markerImage, std::vector<Match>& matches,
                          const CellReading& reading, int maxCorrectionBits, bool withinDistance) {
    matches.clear();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (!(reading.cellMargin >= 0 && reading.cellMargin < 0.5f)) {
        throw std::invalid_argument("DesignMatcher::match: cell margin " +
                                    std::to_string(reading.cellMargin) + " is outside [0, 0.5)");
    }
    if (m_groups.empty()) return;
    // Each size is checked before the threshold below, so a rejected image is left as it was
    // passed in.
    for (const SizeGroup& group : m_groups) {
        MarkerCells::checkImage(markerImage, group.gridSize, "DesignMatcher::match");
    }
    if (reading.spreadCells && markerImage.cols != markerImage.rows) {
        throw std::invalid_argument("DesignMatcher::match: spread cells need a square image, got " +
                                    std::to_string(markerImage.cols) + " x " +
                                    std::to_string(markerImage.rows));
    }
    // Otsu on an image that is already two-level keeps it unchanged, so binarising once here is
    // the same as the binarisation that every per-design identification would repeat.
    cv::threshold(markerImage, markerImage, 125, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Cell counts come from one integral image for all grid sizes.
    cv::integral(markerImage, m_integral, CV_32S);
    for (SizeGroup& group : m_groups) matchGroup(markerImage, group, reading, matches);
    finish(maxCorrectionBits, withinDistance, matches);
}

void DesignMatcher::match(const CellReader& read, std::vector<Match>& matches,
                          int maxCorrectionBits, bool withinDistance) {
    matches.clear();
    for (SizeGroup& group : m_groups) {
        // The flag is set anew for each group on each call: correct relies on it to skip groups
        // whose orientations hold cells of an earlier candidate.
        group.read = read(group.gridSize, group.orientations.data());
        if (group.read) findInGroup(group, matches);
    }
    finish(maxCorrectionBits, withinDistance, matches);
}

void DesignMatcher::finish(int maxCorrectionBits, bool withinDistance,
                           std::vector<Match>& matches) {
    // An exact match in one grid size rules out correction in the others as well.
    if (matches.empty() && maxCorrectionBits > 0)
        correct(maxCorrectionBits, withinDistance, matches);
    // Matches arrive by group, then by turn. Each design appears at most once, so sorting by index
    // gives one definite order.
    std::sort(matches.begin(), matches.end(),
              [](const Match& a, const Match& b) { return a.designIndex < b.designIndex; });
}

void DesignMatcher::matchGroup(const cv::Mat& binary, SizeGroup& group, const CellReading& reading,
                               std::vector<Match>& matches) const {
    const int g = group.gridSize;
    group.layout.build(binary.rows, g, reading.spreadCells, reading.cellMargin);
    const MarkerCells::IntegralCounter count{m_integral, group.layout};
    // Cleared before the border test, so that the early return leaves the group marked as unread
    // for correct.
    group.read = false;
    if (!MarkerCells::hasBlackBorder(g, count)) return;
    group.read = true;
    MarkerCells::readData(g, count, group.orientations.data());
    findInGroup(group, matches);
}

void DesignMatcher::findInGroup(SizeGroup& group, std::vector<Match>& matches) const {
    const int g = group.gridSize;
    const size_t cellCount = static_cast<size_t>(g) * g;
    uchar* grids = group.orientations.data();
    // Slot k is slot k - 1 turned once more, so the slot number is itself the nRotations reported.
    for (int k = 1; k < 4; ++k) {
        turnGrid(grids + (k - 1) * cellCount, g, grids + k * cellCount);
    }

    const size_t groupStart = matches.size();
    const size_t entries = group.designIndices.size();
    for (int k = 0; k < 4; ++k) {
        const uchar* grid = grids + k * cellCount;
        auto compare = [&](size_t e) {
            return std::memcmp(&group.sortedCells[e * cellCount], grid, cellCount);
        };
        // First entry not less than the grid.
        size_t lo = 0;
        // Entries before lo are less than the grid, entries from hi on are not. With five entries
        // of which 3 and 4 equal the grid: mid 2 is less, so lo = 3; mid 4 is not, so hi = 4; mid
        // 3 is not, so hi = 3, and the search ends at the first equal entry.
        size_t hi = entries;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (compare(mid) < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        // The bound is tested first, because compare would read past the cells when every entry is
        // less than the grid.
        if (lo == entries || compare(lo) != 0) continue;
        // The turned grid equals the design's cells here, so one id serves the whole run of equal
        // entries.
        const int id = gridId(grid, g);
        for (size_t e = lo; e < entries && compare(e) == 0; ++e) {
            const int designIndex = group.designIndices[e];
            // A symmetric design equals several orientations; the lowest one counts.
            const bool seen = std::any_of(
                matches.begin() + static_cast<std::ptrdiff_t>(groupStart), matches.end(),
                [designIndex](const Match& m) { return m.designIndex == designIndex; });
            if (!seen) matches.push_back(Match{designIndex, id, k});
        }
    }
}

const DesignCorrector& DesignMatcher::correctorOf(SizeGroup& group) {
    if (group.corrector) return *group.corrector;
    const auto build = [&group] {
        return std::make_shared<const DesignCorrector>(group.sortedCells.data(),
                                                       group.designIndices.size(), group.gridSize);
    };
    if (!m_shared) {
        group.corrector = build();
        return *group.corrector;
    }
    // The others wait while one builds: they would otherwise each build the same.
    const std::lock_guard<std::mutex> lock(m_shared->m_mutex);
    // The position in m_groups can serve as the shared key because matchers of the same designs
    // form their groups in the same order.
    const auto index = static_cast<size_t>(&group - m_groups.data());
    if (m_shared->m_byGroup.size() < m_groups.size()) m_shared->m_byGroup.resize(m_groups.size());
    std::shared_ptr<const DesignCorrector>& slot = m_shared->m_byGroup[index];
    if (!slot) slot = build();
    // Keeping its own pointer lets later calls return at the top without taking the lock.
    group.corrector = slot;
    return *group.corrector;
}

int DesignMatcher::minimumDistance(int gridSize) {
    // Larger grids have no corrector; building one would throw.
    if (gridSize > DesignCorrector::kMaxGridSize) return 0;
    for (SizeGroup& group : m_groups) {
        if (group.gridSize == gridSize) return correctorOf(group).minimumDistance();
    }
    return 0;
}

void DesignMatcher::correct(int maxCorrectionBits, bool withinDistance,
                            std::vector<Match>& matches) {
    std::optional<Match> found;
    for (SizeGroup& group : m_groups) {
        if (!group.read || group.gridSize > DesignCorrector::kMaxGridSize) continue;
        const int g = group.gridSize;
        const DesignCorrector& corrector = correctorOf(group);
        // With a minimum distance of 5 the cap is (5 - 1) / 2 = 2, so a request for 4 corrects at
        // most 2 cells. A distance of 1 or 2 gives 0, and the group is skipped.
        const int bits = withinDistance
                             ? std::min(maxCorrectionBits, (corrector.minimumDistance() - 1) / 2)
                             : maxCorrectionBits;
        if (bits <= 0) continue;
        // Designs with identical cells, or one equal to its own turn, are counted more than once
        // by find and so are never corrected to.
        const auto correction = corrector.find(group.orientations.data(), bits);
        if (!correction) continue;
        // Near designs of two grid sizes: no answer is safe.
        if (found) return;
        const size_t cellCount = static_cast<size_t>(g) * g;
        // The entry counts sorted designs, hence the lookup in designIndices. The id comes from
        // the stored cells, as the read ones contain the differing cells.
        found = Match{group.designIndices[correction->entry],
                      gridId(&group.sortedCells[correction->entry * cellCount], g),
                      correction->nRotations, correction->differences};
    }
    if (found) matches.push_back(*found);
}

}  // namespace OpenCVVelmora
