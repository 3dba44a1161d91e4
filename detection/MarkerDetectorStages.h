#pragma once

// What the detector's stage files share: the loop that spreads a stage over the worker team, and
// two rules of the outline passes. Internal, not installed.

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detection/MarkerDetector.h"
#include "detection/MarkerDetectorScratch.h"

namespace OpenCVVelmora {

// Odd window side of at least 3 px, as the adaptive threshold needs.
inline int adaptiveBlockSize(float fraction, cv::Size frame) {
    const int side = static_cast<int>(std::lround(fraction * std::max(frame.width, frame.height)));
    return std::max(3, side | 1);
}

// Whether the centre of the four-point outline `candidate` lies inside `marker`'s corners.
inline bool centreInside(const std::vector<cv::Point>& candidate, const Marker& marker) {
    cv::Point2f centre(0, 0);
    for (const cv::Point& p : candidate) centre += cv::Point2f(p);
    centre *= 0.25f;
    return cv::pointPolygonTest(marker.points, centre, false) >= 0;
}

template <class Body>
void MarkerDetector::inParallel(size_t count, Body&& body) {
    // Results go to per-index slots, so any thread count gives the same output. The OpenCV
    // functions the bodies call (threshold, cornerSubPix, solvePnP on one candidate) do not go
    // parallel on inputs this small, so OpenCV's threads do not compete with the team's.
    const std::vector<std::unique_ptr<Worker>>& all = workers();
    auto task = [&](int member, size_t i) { body(*all[static_cast<size_t>(member)], i); };
    m_scratch->pool.team.run(count, task);
}

}  // namespace OpenCVVelmora
