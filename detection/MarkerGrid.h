#pragma once

#include <array>
#include <bitset>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/MarkerDesign.h"

// The grid toolkit: the rules that every part applies to a marker's data cells, each written
// once. The marker id, the clockwise quarter turn, design <-> bit grid, and the Hamming distance
// over the four quarter turns on cells packed 64 to a word.
//
// Bit grid: n x n bytes, row-major, 1 = white cell, 0 = black cell (the inverse of
// MarkerDesign::data); the functions on bit grids take a pointer to its first byte.
namespace OpenCVVelmora {

/// The id of the n x n bit grid at `bits`: each row's value starts at the row index, takes one
/// bit per cell (the first cell shares bit 0 with the row index), and the row values are XOR-ed.
/// Bits shifted beyond 32 are lost. Only the value 1 counts as white.
int gridId(const uchar* bits, int n);

/// Writes the n x n grid `in` turned a quarter turn clockwise (as seen on paper: the left
/// column, read bottom to top, becomes the top row) into `out`, which must not overlap `in`.
void turnGrid(const uchar* in, int n, uchar* out);

/// The bit grid of `design` as a gridSize x gridSize `CV_8UC1` matrix. Throws
/// std::invalid_argument for a grid size below 1 or data shorter than gridSize^2.
cv::Mat toBitGrid(const MarkerDesign& design);

/// The design whose bit grid is the n x n grid at `bits` (a non-zero byte is white).
MarkerDesign fromBitGrid(const uchar* bits, int n);

/// Cells packed 64 to a word: cell i is bit i % 64 of word i / 64, set for a non-zero cell; the
/// unused bits of the last word are clear. Which colour is set does not matter for distances.
using PackedGrid = std::vector<std::uint64_t>;

/// Words that hold `cells` packed cells.
inline std::size_t packedWords(std::size_t cells) { return (cells + 63) / 64; }

/// Packs the `cells` bytes at `grid` into packedWords(cells) words at `out`.
inline void packGrid(const uchar* grid, std::size_t cells, std::uint64_t* out) {
    for (std::size_t w = 0; w < packedWords(cells); ++w) out[w] = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        if (grid[i] != 0) out[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

/// Number of cells in which the packed grids `a` and `b` (`words` words each) differ. Counting
/// stops after the word that brings the count to `bound` or beyond, so such a result only says
/// "at least bound". Inline, as the matcher's correction compares every design with every read.
inline int packedDistance(const std::uint64_t* a, const std::uint64_t* b, std::size_t words,
                          int bound = INT_MAX) {
    int distance = 0;
    for (std::size_t w = 0; w < words && distance < bound; ++w) {
        // bitset's count is the processor's bit count, and keeps this header C++17.
        distance += static_cast<int>(std::bitset<64>(a[w] ^ b[w]).count());
    }
    return distance;
}

/// A grid packed after 0, 1, 2 and 3 clockwise quarter turns.
using PackedTurns = std::array<PackedGrid, 4>;

/// The n x n grid at `grid` (any two byte values) packed in its four quarter turns.
PackedTurns packTurns(const uchar* grid, int n);

/// Smallest number of differing cells between two grids of one size over the quarter turns of
/// the second, with the number of clockwise quarter turns of the second that reaches it (lowest
/// on ties).
struct RotationalDistance {
    int distance = 0;
    int quarterTurns = 0;
};

/// The rotational distance from packed `a` to the turns `b` of a grid of the same size.
inline RotationalDistance rotationalDistance(const PackedGrid& a, const PackedTurns& b) {
    RotationalDistance best{INT_MAX, 0};
    for (int k = 0; k < 4; ++k) {
        // A turn stops counting once it cannot beat the best, which keeps the lowest on ties.
        const int distance = packedDistance(a.data(), b[k].data(), a.size(), best.distance);
        if (distance < best.distance) best = {distance, k};
    }
    return best;
}

// The same rules on designs.

/// Throws std::invalid_argument naming `name` ("design 3") for a grid size below 1 or data
/// shorter than gridSize^2: the designs every function here accepts.
void requireValidDesign(const MarkerDesign& design, const std::string& name);

/// The id the detector reports for a marker of `design` (gridId of its bit grid). Throws
/// std::invalid_argument for a grid size below 1 or data shorter than gridSize^2.
int designId(const MarkerDesign& design);

/// `design` turned a quarter turn clockwise (as seen on paper). Same validity rules as designId.
MarkerDesign rotateDesign(const MarkerDesign& design);

/// The rotational distance from `a` to `b`; empty when the grid sizes differ. Throws
/// std::invalid_argument for an invalid design.
std::optional<RotationalDistance> rotationalHammingDistance(const MarkerDesign& a,
                                                            const MarkerDesign& b);

}  // namespace OpenCVVelmora
