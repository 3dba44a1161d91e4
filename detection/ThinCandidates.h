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

/// Pixels per cell of a candidate.
struct CellPixels {
    float narrow = 0;  ///< across, between its two longer sides (a sheared one's are closer)
    float along = 0;   ///< along its longer sides
};

/// The cells of the candidate whose outer corners are `corners` (clockwise or not), `cells`
/// cells to a side (border ring included): its area over the longer mean of two opposite
/// sides, and that mean, over `cells`. Zero for a degenerate quadrilateral.
CellPixels cellPixels(const std::array<cv::Point2f, 4>& corners, int cells);

/// Candidates with cells narrower than this (px) are thin enough for `matchThinCandidate`.
inline constexpr float kThinCellPixels = 2.0f;

/// Grid sizes whose designs lie fewer cells apart than this (over their quarter turns) are not
/// read thin: a few misread cells could turn one into another.
inline constexpr int kThinMinimumDistance = 9;

/// Reused buffers of `matchThinCandidate`, so that a steady stream of frames allocates nothing.
struct ThinScratch {
    std::vector<DesignMatcher::Match> sizeMatches;  // one grid size's
    std::vector<cv::Point> points;                  // about 32 points of a thin outline
    std::vector<cv::Point> hull;                    // their convex hull
    std::vector<cv::Point> polygon;                 // the polygon fitted to that hull
    std::vector<cv::Point2f> sidePoints;            // along one side, for its refit
    std::vector<cv::Point2f> edgePoints;            // the same moved onto the grey step
};

/// Reads the candidate on `corners` (outer corners, clockwise on screen) from `grey` as
/// `sampleCellsCountingRing` does, for every configured grid size whose designs lie at least
/// kThinMinimumDistance apart, and matches the cells as `matcher` does with correction within
/// the designs' distance. A design is accepted when the light ring cells and the corrected
/// cells together come to at most floor((h - 1) / 2) - 2, h the distance of its grid size:
/// every other design stays at least three cells further. Candidates with cells under 1.5 px
/// both ways are not read. A candidate seen edge-on (cells of
/// kThinCellPixels or more along its longer sides) whose margin stands out from its ring is
/// read at corners refitted as `refineThinCorners` does; `corners` then holds them if the
/// reading qualifies. Replaces `matches`; empty when nothing qualifies, or when designs of two
/// grid sizes qualify.
void matchThinCandidate(const cv::Mat& grey, std::array<cv::Point2f, 4>& corners, float sharpening,
                        DesignMatcher& matcher, CellSamples& samples,
                        std::vector<DesignMatcher::Match>& matches, ThinScratch& scratch);

/// Moves each side of the quadrilateral `corners` (clockwise on screen) onto the grey image's
/// dark-to-light step across it, looked for within one pixel (the edge fit's search reaches two,
/// where a thin marker's data cells lie, and their steps pull its sides inwards), twice; the
/// corners are where the moved sides meet. False, leaving `corners` as they were, when two
/// sides come out parallel.
bool refineThinCorners(const cv::Mat& grey, std::array<cv::Point2f, 4>& corners,
                       ThinScratch& scratch);

/// A candidate, clockwise on screen, in the outline `contour` of a marker seen so nearly
/// edge-on that the candidate search's polygon, fitted with `tolerance` px, cannot have four
/// vertices: an outer border of at most 300 points, each within 1.25 `tolerance` of the axis of
/// the band they spread over, that band 0.5 to kThinCellPixels px per cell wide (`cells`
/// cells, border ring included) and two to eight times, and at least kThinCellPixels px per
/// cell, as long. The convex hull of about 32 of its points, fitted with a polygon of 2 px, gives
/// the four corners, refined
/// as `refineThinCorners` does; each side at least `minSide` px. False for any other outline.
bool thinOutlineQuad(const std::vector<cv::Point>& contour, double tolerance, const cv::Mat& grey,
                     int cells, float minSide, std::array<cv::Point2f, 4>& corners,
                     ThinScratch& scratch);

}  // namespace OpenCVVelmora
