#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "detection/EdgeFit.h"

namespace OpenCVVelmora {

// A marker's quadrilateral inside an outline that is no quadrilateral: where a dark neighbour
// joins the marker at a corner or along a side, or a light cell breaks through the border ring,
// the outline takes a detour and its polygon gets more than four vertices. Four of them are
// still the marker's corners, and the outline still runs along most of each side between them.
// Internal to the detection library.

/// Reused buffers of `recoverJoinedQuad`, so that a steady stream of frames allocates nothing.
struct QuadRecoveryScratch {
    std::vector<cv::Point> thinned;                 // every other point of the outline
    std::vector<cv::Point> vertices;                // the polygon fitted to the outline
    std::vector<cv::Point2f> polygon;               // the same
    std::vector<size_t> hull;                       // the polygon's hull, in polygon order
    std::array<std::vector<cv::Point2f>, 4> sides;  // the outline's points along each side
    EdgeFitScratch edgeFit;
};

/// What `recoverJoinedQuad` made of an outline.
enum class JoinedQuad {
    none,      // no four of its hull vertices have sides the outline follows
    unfitted,  // four have, but their corners do not fit the outline and the grey edges
    found,     // a marker's corners
};

/// Corners, clockwise on screen, of a marker inside the outline `contour` (an outer border, as
/// the candidate search traces it) whose polygon, fitted as the candidate search fits it with
/// `tolerance` px, has 5 to 12 vertices: of the choices of four vertices of the polygon's convex
/// hull (4 to 6 vertices), the one whose sides the outline follows furthest, within `distance`
/// px: each side at least `minSide` px long and followed for 60 % of its length, 85 % of the
/// perimeter in all. Each corner is placed where lines fitted to the outline's points along the
/// adjacent sides, moved onto `grey`'s dark-to-light step (as `fitQuadEdges` does; `reduction`
/// as there), meet. `none`, for a hole's outline or one that encloses less than 40 % of its
/// bounding box, or when no choice qualifies; `unfitted` when a fitted corner strays from its
/// vertex by more than a tenth of the mean side plus 2 px, or a side has too few points to fit
/// (a marker joined along much of a side looks so); `corners` is then unspecified.
JoinedQuad recoverJoinedQuad(const std::vector<cv::Point>& contour, float tolerance, float distance,
                             float minSide, const cv::Mat& grey, int reduction,
                             std::array<cv::Point2f, 4>& corners, QuadRecoveryScratch& scratch);

}  // namespace OpenCVVelmora
