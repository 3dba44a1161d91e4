// The detector's settings: the robust preset and the rules every frame checks them by.
#include <cmath>
#include <stdexcept>
#include <string>

#include "detection/MarkerDetector.h"

namespace OpenCVVelmora {

namespace {

void checkSettings(const MarkerDetector::Settings& s) {
    auto fail = [](const std::string& what) {
        throw std::invalid_argument("MarkerDetector settings: " + what);
    };
    if (!s.fixedThreshold && s.adaptiveWindows.empty()) {
        fail("no threshold pass (fixedThreshold is off and adaptiveWindows is empty)");
    }
    for (float w : s.adaptiveWindows) {
        if (!(w > 0 && w <= 1)) {
            fail("adaptive window " + std::to_string(w) + " is outside (0, 1]");
        }
    }
    if (!(s.adaptiveOffset >= 1 && s.adaptiveOffset <= 255)) {
        fail("adaptiveOffset " + std::to_string(s.adaptiveOffset) + " is outside [1, 255]");
    }
    if (s.minContourFraction && !(*s.minContourFraction >= 0 && *s.minContourFraction <= 4)) {
        fail("minContourFraction " + std::to_string(*s.minContourFraction) + " is outside [0, 4]");
    }
    if (s.solvePnPMethod != cv::SOLVEPNP_ITERATIVE && s.solvePnPMethod != cv::SOLVEPNP_IPPE &&
        s.solvePnPMethod != cv::SOLVEPNP_SQPNP) {
        fail("solvePnPMethod " + std::to_string(s.solvePnPMethod) +
             " is not SOLVEPNP_ITERATIVE, SOLVEPNP_IPPE or SOLVEPNP_SQPNP");
    }
    if (!(s.polygonTolerance > 0 && s.polygonTolerance <= 0.25)) {
        fail("polygonTolerance " + std::to_string(s.polygonTolerance) + " is outside (0, 0.25]");
    }
    if (s.searchMaxSide < 0) {
        fail("searchMaxSide " + std::to_string(s.searchMaxSide) + " is negative");
    }
    if (s.canonicalCellPixels < 0 || s.canonicalCellPixels > 32) {
        fail("canonicalCellPixels " + std::to_string(s.canonicalCellPixels) + " is outside 0..32");
    }
    if (!(s.cellMargin >= 0 && s.cellMargin < 0.5f)) {
        fail("cellMargin " + std::to_string(s.cellMargin) + " is outside [0, 0.5)");
    }
    if (s.minCandidateSide && !(*s.minCandidateSide >= 4 && *s.minCandidateSide <= 10000)) {
        fail("minCandidateSide " + std::to_string(*s.minCandidateSide) + " is outside [4, 10000]");
    }
    if (!(s.sampledCellsBelow >= 0 && s.sampledCellsBelow <= 16)) {
        fail("sampledCellsBelow " + std::to_string(s.sampledCellsBelow) + " is outside [0, 16]");
    }
    if (!(s.minCellContrast >= 0 && s.minCellContrast <= 255)) {
        fail("minCellContrast " + std::to_string(s.minCellContrast) + " is outside [0, 255]");
    }
    if (!(s.nearMissWindow >= 0 && s.nearMissWindow <= 1)) {
        fail("nearMissWindow " + std::to_string(s.nearMissWindow) + " is outside [0, 1]");
    }
    if (s.maxCorrectionBits < 0 || s.maxCorrectionBits > 32) {
        fail("maxCorrectionBits " + std::to_string(s.maxCorrectionBits) + " is outside 0..32");
    }
}

}  // namespace

MarkerDetector::Settings MarkerDetector::robustSettings() {
    // Chosen on the photo sets and synthetic scenes of the evaluation in bench/: the fixed pass
    // added no marker to the adaptive one at 1.2 to 1.6 times the time, a second window four in
    // 295 at 1.6 to 1.9 times. The iterative pose solver came closer to the true rotations
    // than IPPE on the robust scenes (BM_RobustPoseError) at about the same cost.
    Settings s;
    s.fixedThreshold = false;
    s.adaptiveWindows = {0.03f};
    s.adaptiveOffset = 8;
    s.minContourFraction = 0.04f;
    s.searchMaxSide = 800;
    s.polygonTolerance = 0.04;
    s.fitCandidateEdges = true;
    s.removeNearCandidates = false;
    s.separateTouchingMarkers = true;
    s.canonicalCellPixels = 4;
    s.spreadCells = true;
    s.cellMargin = 0.2f;
    s.subPixelPose = true;
    s.solvePnPMethod = cv::SOLVEPNP_ITERATIVE;
    s.minCandidateSide = 7;
    s.sampledCellsBelow = 3;
    // The sampler's own least contrast between ring and margin. On the photo sets every marker
    // found stood 67 grey levels or more above its ring, and four of five candidates that read
    // as none under 16.
    s.minCellContrast = 16;
    s.maxCorrectionBits = 2;
    s.correctWithinDistance = true;
    s.recoverJoinedOutlines = true;
    s.readThinCandidates = true;
    s.nearMissWindow = 0.006f;
    // The last markers the peers find on the photo sets; the most expensive rule per marker.
    s.nearMissHoles = true;
    return s;
}

void MarkerDetector::checkSettings(const Settings& s) { OpenCVVelmora::checkSettings(s); }

}  // namespace OpenCVVelmora
