#pragma once

// The detector's per-frame working state; internal, not installed.

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "detection/CellSampler.h"
#include "detection/ContourTrace.h"
#include "detection/DesignMatcher.h"
#include "detection/EdgeFit.h"
#include "detection/MarkerDetector.h"
#include "detection/NearMissSearch.h"
#include "detection/QuadRecovery.h"
#include "detection/ThinCandidates.h"
#include "detection/ThreadTeam.h"

namespace OpenCVVelmora {

struct MarkerDetector::Worker {
    Worker(const std::vector<cv::Mat>& designs,
           std::shared_ptr<DesignMatcher::SharedCorrectors> correctors)
        : matcher(designs, std::move(correctors)) {}
    // Makes the buffers a candidate of this canonical size needs, so that whichever thread
    // takes which candidate, a steady stream of frames allocates nothing.
    void prepare(cv::Size canonicalSize, const DesignMatcher::CellReading& reading) {
        if (canonicalMarkerImage.size() == canonicalSize) return;
        canonicalMarkerImage.create(canonicalSize, CV_8UC1);
        canonicalMarkerImage.setTo(0);
        std::vector<DesignMatcher::Match> none;
        matcher.match(canonicalMarkerImage, none, reading);
        corners.reserve(4);
    }
    DesignMatcher matcher;
    CellSamples samples;               // small candidates' cells
    ThinScratch thinScratch;           // thin candidates' second reading
    cv::Mat canonicalMarkerImage;      // the current candidate warped to a square (reused)
    std::vector<cv::Point2f> corners;  // cornerSubPix's input and output (reused)
    // A candidate's four vertices, for the edge fit (reused).
    std::vector<cv::Point2f> approxCurve;
    std::vector<std::int16_t> polygonFit;  // the polygon fit's buffer (reused)
    EdgeFitScratch edgeFitScratch;
    std::vector<cv::Point> touchingPoints;  // the touching-marker search's, per outline (reused)
    QuadRecoveryScratch quadRecoveryScratch;
};

struct MarkerDetector::Scratch {
    // The threads and one worker's scratch per thread, kept from frame to frame; sized to
    // OpenCV's thread count.
    struct WorkerPool {
        ThreadTeam team;
        std::vector<std::unique_ptr<Worker>> all;  // all[member]
        // The workers' design correctors, built once for all of them.
        std::shared_ptr<DesignMatcher::SharedCorrectors> correctors =
            std::make_shared<DesignMatcher::SharedCorrectors>();
    };
    WorkerPool pool;
    std::vector<const Marker*> markerOrder;  // pose step: finds markers listed twice
    std::vector<std::vector<DesignMatcher::Match>> candidateMatches;  // per candidate
    std::vector<std::array<cv::Point2f, 4>> candidateCorners;         // per candidate, refined
    // Per candidate, per matching design: its corners turned and its pose.
    std::vector<std::vector<Marker>> candidatePoses;
    MarkerList detectedMarkers;
    MarkerList passMarkers;
    MarkerList candidates;
    MarkerList contourCandidates;        // per contour: its candidate, if any
    std::vector<cv::Rect> contourBlobs;  // per contour: its box if it may hold touching markers
    std::vector<char> contourRecovered;  // per contour: its candidate was recovered
    // The pass's recovered candidates, sorted: read by the sampler whatever their size.
    std::vector<const Marker*> sampledCandidates;
    std::vector<char> contourScreened;  // per contour: its candidate has no light cell inside
    // The pass's candidates screened out by minCellContrast, sorted: kept as candidates (the
    // later searches compare their outlines with them) but not read.
    std::vector<const Marker*> screenedCandidates;
    MarkerList recognized;
    Contours allContours;
    ContourTracer tracer;
    std::vector<float> perimeters;
    std::vector<char> removalFlags;
    bool collectBlobs = false;         // findCandidates fills contourBlobs (the first search)
    std::vector<cv::Rect> blobBoxes;   // long outlines that pass a corner junction
    std::vector<cv::Rect> spurBoxes;   // short ones that are a quadrilateral and one more corner
    std::vector<char> contourSpurs;    // per contour: its box is a spur box
    std::vector<cv::Rect> knownBoxes;  // of the pass's candidates, for the touching search
    std::vector<double> knownAreas;    // and their areas
    cv::Mat erodedImage;
    Contours touchingContours;
    MarkerList touchingMarkers;
    // Per contour: its box when the recovery found four sides it follows but could not fit
    // them, or (with the holes searched) when it is a small hole or a long outline.
    std::vector<cv::Rect> contourUnfitted;
    std::vector<cv::Rect> contourHoles;
    std::vector<cv::Rect> contourOuters;
    NearMissOutlines nearMissOutlines;    // the pass's, in the outline search's pixels
    std::vector<cv::Rect> nearMissBoxes;  // the boxes searched again with a narrow window
    NearMissScratch nearMiss;
    Contours narrowContours;
    MarkerList narrowMarkers;
};

}  // namespace OpenCVVelmora
