#include "detection/DesignCorrector.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "detection/CpuFeatures.h"
#include "detection/MarkerGrid.h"

namespace OpenCVVelmora {

namespace {

// The designs and orientations within `close` cells of the reads: how many (counting stops at
// two) and, in `design` and `turns`, the last. Inlined into the wrappers below, so that each
// counts bits as its target allows.
struct Near {
    int count = 0;
    size_t design = 0;
    int turns = 0;
    int differences = 0;
};

[[gnu::always_inline]] inline Near nearDesigns(const std::vector<std::uint64_t>& designs,
                                               const std::uint64_t (&read)[4], int close) {
    Near near;
    for (size_t e = 0; e < designs.size(); ++e) {
        for (int k = 0; k < 4; ++k) {
            const int d = __builtin_popcountll(designs[e] ^ read[k]);
            if (d > close) continue;
            near = Near{near.count + 1, e, k, d};
            if (near.count > 1) return near;
        }
    }
    return near;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The scan compares every design with every read: with a whole family configured, the
// library routine's call per comparison was most of it.
__attribute__((target("popcnt"))) Near nearDesignsPopcnt(const std::vector<std::uint64_t>& designs,
                                                         const std::uint64_t (&read)[4],
                                                         int close) {
    return nearDesigns(designs, read, close);
}
#endif

Near nearDesignsOf(const std::vector<std::uint64_t>& designs, const std::uint64_t (&read)[4],
                   int close) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasPopcnt()) return nearDesignsPopcnt(designs, read, close);
#endif
    return nearDesigns(designs, read, close);
}

// The least non-zero number of differing cells between two designs over their turns and between
// a design and its own turns, or `none`; `turned` holds each design's four turns in a row.
[[gnu::always_inline]] inline int leastDistance(const std::vector<std::uint64_t>& designs,
                                                const std::vector<std::uint64_t>& turned,
                                                int none) {
    int least = none;
    const auto note = [&least](std::uint64_t a, std::uint64_t b) {
        const int d = __builtin_popcountll(a ^ b);
        if (d > 0) least = std::min(least, d);
    };
    for (size_t i = 0; i < designs.size(); ++i) {
        for (size_t k = 1; k < 4; ++k) note(designs[i], turned[4 * i + k]);
        for (size_t j = i + 1; j < designs.size(); ++j) {
            for (size_t k = 0; k < 4; ++k) note(designs[i], turned[4 * j + k]);
        }
    }
    return least;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Every pair of designs, on the first frame that corrects: for a family of a thousand, millions
// of comparisons in each worker.
__attribute__((target("popcnt"))) int leastDistancePopcnt(const std::vector<std::uint64_t>& designs,
                                                          const std::vector<std::uint64_t>& turned,
                                                          int none) {
    return leastDistance(designs, turned, none);
}
#endif

int leastDistanceOf(const std::vector<std::uint64_t>& designs,
                    const std::vector<std::uint64_t>& turned, int none) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasPopcnt()) return leastDistancePopcnt(designs, turned, none);
#endif
    return leastDistance(designs, turned, none);
}

}  // namespace

DesignCorrector::DesignCorrector(const uchar* cells, size_t count, int gridSize)
    : m_cellCount(gridSize * gridSize) {
    if (gridSize < 1 || gridSize > kMaxGridSize) {
        throw std::invalid_argument("DesignCorrector: grid size " + std::to_string(gridSize) +
                                    " is outside 1.." + std::to_string(kMaxGridSize));
    }
    const size_t n = static_cast<size_t>(m_cellCount);
    std::vector<std::uint64_t> turned(4 * count);
    std::vector<uchar> grid(n);
    std::vector<uchar> next(n);
    for (size_t d = 0; d < count; ++d) {
        std::copy(cells + d * n, cells + (d + 1) * n, grid.begin());
        for (int k = 0; k < 4; ++k) {
            turned[4 * d + static_cast<size_t>(k)] = pack(grid.data());
            turnGrid(grid.data(), gridSize, next.data());
            grid.swap(next);
        }
        m_designs.push_back(turned[4 * d]);
    }
    // Distances between designs over their turns, and to each design's own turns.
    m_minimumDistance = leastDistanceOf(m_designs, turned, m_cellCount + 1);
}

std::uint64_t DesignCorrector::pack(const uchar* grid) const {
    std::uint64_t bits = 0;
    packGrid(grid, static_cast<size_t>(m_cellCount), &bits);
    return bits;
}

std::optional<DesignCorrector::Correction> DesignCorrector::find(const uchar* orientations,
                                                                 int maxBits) const {
    if (maxBits <= 0) return std::nullopt;
    std::uint64_t read[4];
    for (int k = 0; k < 4; ++k) read[k] = pack(orientations + k * m_cellCount);
    const int margin = safeMargin();
    // Below the safe margin there may be only the one design within maxBits.
    const int close = std::max(maxBits, margin - 1);
    const Near near = nearDesignsOf(m_designs, read, close);
    if (near.count != 1 || near.differences > maxBits) return std::nullopt;
    return Correction{near.design, near.turns, near.differences};
}

}  // namespace OpenCVVelmora
