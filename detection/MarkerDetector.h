#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "detection/DesignMatcher.h"
#include "detection/Marker.h"
#include "detection/MarkerDesign.h"

namespace OpenCVVelmora {

/// Finds every marker of the configured designs in a colour image and reports each with its id,
/// its four image corners in design order and its pose.
///
/// Not thread-safe and not reentrant: every call reuses the member images and lists. Create it
/// and call it on one thread.
class MarkerDetector {
public:
    using MarkerList = std::vector<std::shared_ptr<Marker>>;
    using Contours = std::vector<std::vector<cv::Point>>;

    /// `camMatrix`: 3 x 3 pinhole camera matrix in pixels (`CV_64FC1`; `CV_32FC1` is converted).
    /// `distCoeff`: distortion coefficients, a vector of 0, 4, 5, 8, 12 or 14 values (the screens
    /// pass four zeros). Both are deep-copied.
    /// `markerDesigns`: the designs to recognise, tried in this order on every candidate; absent:
    /// only the built-in 5 x 5 design (id 89). An empty list recognises nothing.
    /// Throws std::out_of_range for a design whose data is shorter than gridSize^2, and
    /// std::invalid_argument for a grid size outside 1..98 (cells of the 100 x 100 canonical
    /// image must be at least one pixel) or a malformed camera model; messages name the design.
    MarkerDetector(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                   std::optional<std::vector<MarkerDesign>> markerDesigns = std::nullopt);

    /// Detects, identifies and poses every marker in `bgraMat` (`CV_8UC4`, not modified; any
    /// size) and replaces the contents of the list `getFindMarkers` returns. Channel 0 is weighted
    /// as blue in the grey conversion whatever the caller's byte order. `scale` has no effect.
    /// Throws std::invalid_argument for an empty frame or one of another type; the previous
    /// result is then kept.
    void processFrame(const cv::Mat& bgraMat, float scale);

    /// The markers of the last `processFrame`, in the order their contours were found. The list
    /// object itself lives as long as the detector; its contents change with every
    /// `processFrame`. The markers are shared: holding a pointer keeps a marker alive.
    MarkerList& getFindMarkers() { return m_findMarkers; }
    const MarkerList& getFindMarkers() const { return m_findMarkers; }

    // The pipeline stages, in the order findMarkers runs them. Public so that each can be
    // exercised on its own.

    /// Grey conversion, inverted threshold at 127, then the stages below into `detectedMarkers`.
    void findMarkers(const cv::Mat& bgraMat, MarkerList& detectedMarkers);
    /// All contours of `thresholdImg` (`CV_8UC1`) with strictly more than
    /// `minContourPointsAllowed` points, in OpenCV's order, into `contours` (cleared first).
    void findContours(const cv::Mat& thresholdImg, Contours& contours, int minContourPointsAllowed);
    /// Convex quadrilaterals of `contours` with a squared shortest side of at least 100 px^2,
    /// corners clockwise on screen, near duplicates removed; replaces `detectedMarkers`.
    void findCandidates(const Contours& contours, MarkerList& detectedMarkers);
    /// Identifies each candidate on `grayscale` against every design, one new marker per matching
    /// design with its corners in design order, then refines the corners to sub-pixel accuracy
    /// (truncated toward zero); replaces `detectedMarkers` with the identified markers.
    void recognizeMarkers(const cv::Mat& grayscale, MarkerList& detectedMarkers);
    /// Writes the pose of every marker in `detectedMarkers` into its `transformation`.
    void estimatePosition(MarkerList& detectedMarkers);
    /// Length of the closed polygon `a`, in single precision.
    static float perimeter(const std::vector<cv::Point>& a);

private:
    cv::Mat m_markerDesign;                // built-in 5 x 5 bit grid, used when no list is given
    std::vector<cv::Mat> m_markerDesigns;  // bit grids (1 = white), tried in this order
    float m_minContourLengthAllowed;       // lower bound of a candidate's squared shortest side
    cv::Size markerSize;                   // canonical marker image, 100 x 100
    cv::Mat camMatrix;                     // own copy, 3 x 3 CV_64FC1
    cv::Mat distCoeff;                     // own copy, CV_64FC1
    MarkerList m_findMarkers;
    cv::Mat m_grayscaleImage;
    cv::Mat m_thresholdImg;
    cv::Mat canonicalMarkerImage;
    Contours m_contours;
    std::vector<cv::Point3f> m_markerCorners3d;
    std::vector<cv::Point2f> m_markerCorners2d;

    // Per-frame scratch kept between frames so that a steady stream allocates nothing new.
    DesignMatcher m_designMatcher;
    std::vector<DesignMatcher::Match> m_matches;
    MarkerList m_detectedMarkers;
    MarkerList m_candidates;
    MarkerList m_recognized;
    Contours m_allContours;
    std::vector<cv::Point2f> m_contourPoints;
    std::vector<cv::Point2f> m_approxCurve;
    std::vector<float> m_perimeters;
    std::vector<char> m_removalFlags;
    std::vector<cv::Point2f> m_refinedCorners;
};

}  // namespace OpenCVVelmora
