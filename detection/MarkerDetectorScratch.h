#pragma once

// The detector's per-frame working state; internal, not installed.

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

#include "detection/CellSampler.h"
#include "detection/DesignMatcher.h"
#include "detection/EdgeFit.h"
#include "detection/MarkerDetector.h"

namespace OpenCVVelmora {

struct MarkerDetector::Worker {
    explicit Worker(const std::vector<cv::Mat>& designs) : matcher(designs) {}
    DesignMatcher matcher;
    CellSamples samples;           // small candidates' cells
    cv::Mat canonicalMarkerImage;  // the current candidate warped to a square (reused)
    std::vector<cv::Point2f> corners;
};

struct MarkerDetector::Scratch {
    // Workers' scratch, kept from frame to frame; grows to the number of threads.
    struct WorkerPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<Worker>> all;
        std::vector<Worker*> idle;
    };
    WorkerPool pool;
    std::vector<const Marker*> markerOrder;  // pose step: finds markers listed twice
    std::vector<std::vector<DesignMatcher::Match>> candidateMatches;  // per candidate
    MarkerList detectedMarkers;
    MarkerList passMarkers;
    MarkerList candidates;
    MarkerList recognized;
    Contours allContours;
    std::vector<cv::Point2f> contourPoints;
    std::vector<cv::Point2f> approxCurve;
    std::vector<cv::Point> enlarged;
    EdgeFitScratch edgeFitScratch;
    std::vector<float> perimeters;
    std::vector<char> fittedFlags;
    std::vector<char> removalFlags;
    std::vector<cv::Rect> blobBoxes;   // long outlines that were no quadrilateral
    std::vector<cv::Rect> knownBoxes;  // of the pass's candidates, for the touching search
    cv::Mat erodedImage;
    Contours touchingContours;
    MarkerList touchingMarkers;
    std::vector<cv::Point2f> refinedCorners;
};

}  // namespace OpenCVVelmora
