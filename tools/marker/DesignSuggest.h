#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "detection/MarkerDesign.h"

namespace VelmoraTools {

// A request that no design set can satisfy (grid too small, more designs than ids).
class SuggestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest grid and design count the search accepts: beyond them it would not be quick.
inline constexpr int kMaxSuggestGridSize = 32;
inline constexpr int kMaxSuggestCount = 1024;

// How many distinct detector ids designs of `gridSize` can have. The id folds the rows together
// with XOR, so only gridSize bits (and at most 32) carry information: 2^min(gridSize, 32).
std::uint64_t distinctIdCount(int gridSize);

// Proposes `count` designs of `gridSize` with distinct ids, none equal to itself after a quarter
// or half turn, with a minimum pairwise Hamming distance over the four rotations as large as a
// bounded greedy search with restarts finds. The same seed gives the same designs. Throws
// SuggestError for count < 1 or above kMaxSuggestCount, a grid size outside 2..kMaxSuggestGridSize
// (a 1 x 1 design is always symmetric), more designs than the grid has ids (or than 3 for a
// 2 x 2 grid), or when the search finds no set that passes checkDesigns.
std::vector<OpenCVVelmora::MarkerDesign> suggestDesigns(int count, int gridSize,
                                                        std::uint64_t seed);

}  // namespace VelmoraTools
