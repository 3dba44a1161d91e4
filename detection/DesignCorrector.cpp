#include "detection/DesignCorrector.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "detection/MarkerGrid.h"

namespace OpenCVVelmora {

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
    m_minimumDistance = m_cellCount + 1;
    for (size_t i = 0; i < count; ++i) {
        for (int k = 1; k < 4; ++k) {
            const int d = packedDistance(&m_designs[i], &turned[4 * i + static_cast<size_t>(k)], 1);
            if (d > 0) m_minimumDistance = std::min(m_minimumDistance, d);
        }
        for (size_t j = i + 1; j < count; ++j) {
            for (int k = 0; k < 4; ++k) {
                const int d =
                    packedDistance(&m_designs[i], &turned[4 * j + static_cast<size_t>(k)], 1);
                if (d > 0) m_minimumDistance = std::min(m_minimumDistance, d);
            }
        }
    }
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
    std::optional<Correction> best;
    int within = 0;
    for (size_t e = 0; e < m_designs.size(); ++e) {
        for (int k = 0; k < 4; ++k) {
            const int d = packedDistance(&m_designs[e], &read[k], 1);
            if (d > close) continue;
            if (++within > 1) return std::nullopt;
            best = Correction{e, k, d};
        }
    }
    if (!best || best->differences > maxBits) return std::nullopt;
    return best;
}

}  // namespace OpenCVVelmora
