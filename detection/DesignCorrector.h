#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace OpenCVVelmora {

/// Opt-in error correction for one grid size: finds the single design, in a single orientation,
/// that a read grid is within a few cells of. Internal to the detection library.
///
/// The set's minimum distance h is the smallest number of differing cells between two designs
/// over their quarter turns (and between a design and its own turns, where they differ). Up to
/// floor((h - 1) / 2) differing cells, the nearest design is unique by construction; that many
/// plus one is the set's safe margin, the distance every other design and orientation must keep.
class DesignCorrector {
public:
    /// Largest grid size handled: the cells of a grid are packed into one 64-bit word.
    static constexpr int kMaxGridSize = 8;

    /// `cells`: `count` grids of gridSize^2 bytes each (1 = white), back to back. Copied.
    /// Throws std::invalid_argument for a grid size outside 1..kMaxGridSize.
    DesignCorrector(const uchar* cells, size_t count, int gridSize);

    /// The smallest non-zero distance between designs and orientations; gridSize^2 + 1 when
    /// there is nothing to compare.
    int minimumDistance() const { return m_minimumDistance; }
    /// floor((minimumDistance - 1) / 2) + 1.
    int safeMargin() const { return (m_minimumDistance - 1) / 2 + 1; }

    struct Correction {
        size_t entry;     ///< index of the design in the grids given at construction
        int nRotations;   ///< clockwise quarter turns from the read grid to the design
        int differences;  ///< cells corrected
    };

    /// `orientations`: the read grid and its three clockwise quarter turns, gridSize^2 bytes
    /// each. The correction when exactly one design and orientation lies within `maxBits` cells
    /// and every other one at least safeMargin() cells away; otherwise none.
    std::optional<Correction> find(const uchar* orientations, int maxBits) const;

private:
    std::uint64_t pack(const uchar* grid) const;

    int m_cellCount;
    std::vector<std::uint64_t> m_designs;
    int m_minimumDistance;
};

}  // namespace OpenCVVelmora
