#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "detection/CellSampler.h"
#include "detection/DesignMatcher.h"

namespace OpenCVVelmora {

// Markers seen edge-on or from far away, whose cells are a pixel or so across in the narrower
// direction. There the blur of the white margin lightens the samples of the black border ring,
// and the readers that demand a black ring refuse a marker whose data cells still read. Such a
// candidate is read once more with the ring used only for the threshold: its light cells count
// as misread cells, and the family's distance between designs must leave room for them.
// Internal to the detection library.

/// Pixels across one cell of the candidate whose outer corners are `corners` (clockwise or not),
/// `cells` cells to a side (border ring included), in its narrower direction: the area over the
/// longer mean of two opposite sides, over `cells`.
float narrowCellPixels(const std::array<cv::Point2f, 4>& corners, int cells);

/// Candidates with cells narrower than this (px) are thin enough for `matchThinCandidate`.
inline constexpr float kThinCellPixels = 2.0f;

/// Grid sizes whose designs lie fewer cells apart than this (over their quarter turns) are not
/// read thin: a few misread cells could turn one into another.
inline constexpr int kThinMinimumDistance = 9;

/// Reads the candidate on `corners` (outer corners, clockwise on screen) from `grey` as
/// `sampleCellsCountingRing` does, for every configured grid size whose designs lie at least
/// kThinMinimumDistance apart, and matches the cells as `matcher` does with correction within
/// the designs' distance. A design is accepted when the light ring cells and the corrected
/// cells together come to at most floor((h - 1) / 2) - 2, h the distance of its grid size:
/// every other design stays at least three cells further. Replaces `matches`; empty when
/// nothing qualifies, or when designs of two grid sizes qualify. `sizeMatches` is scratch.
void matchThinCandidate(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners,
                        float sharpening, DesignMatcher& matcher, CellSamples& samples,
                        std::vector<DesignMatcher::Match>& matches,
                        std::vector<DesignMatcher::Match>& sizeMatches);

}  // namespace OpenCVVelmora
