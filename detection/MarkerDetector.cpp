#include "detection/MarkerDetector.h"

#include "detection/MarkerDetectorScratch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>
#include "detection/BuiltInDesign.h"
#include "detection/CanonicalWarp.h"
#include "detection/CellSampler.h"
#include "detection/ContourTrace.h"
#include "detection/EdgeFit.h"
#include "detection/GreyThreshold.h"
#include "detection/MarkerGrid.h"
#include "detection/MeanThreshold.h"
#include "detection/NearMissSearch.h"
#include "detection/QuadFit.h"
#include "detection/QuadRecovery.h"
#include "detection/ThinCandidates.h"
#include "detection/TouchingMarkers.h"

namespace OpenCVVelmora {

namespace {

constexpr int kMaxGridSize = kMaxDesignGridSize;
// Largest side of the canonical image with pixels per cell set: bounds what one candidate's
// warp and cell count can cost, whatever the settings, and keeps the image's CV_32S integral far
// from overflow (255 * side^2 < 2^31 needs side < 2902).
constexpr int kMaxCanonicalSide = 128;

// Bit grids, 1 = white cell; without a list, the built-in design alone.
std::vector<cv::Mat> toBitGrids(const std::optional<std::vector<MarkerDesign>>& designs,
                                const cv::Mat& builtIn) {
    if (!designs) return {builtIn};
    std::vector<cv::Mat> grids;
    grids.reserve(designs->size());
    for (size_t d = 0; d < designs->size(); ++d) {
        const MarkerDesign& design = (*designs)[d];
        const int g = design.gridSize;
        if (g < 1 || g > kMaxGridSize) {
            throw std::invalid_argument(
                "marker design " + std::to_string(d) + ": grid size " + std::to_string(g) +
                " is outside 1.." + std::to_string(kMaxGridSize) +
                " (each cell of the 100 px canonical image needs at least one pixel)");
        }
        const size_t needed = static_cast<size_t>(g) * static_cast<size_t>(g);
        if (design.data.size() < needed) {
            throw std::out_of_range("marker design " + std::to_string(d) + ": data holds " +
                                    std::to_string(design.data.size()) + " cells, grid size " +
                                    std::to_string(g) + " needs " + std::to_string(needed));
        }
        grids.push_back(toBitGrid(design));
    }
    return grids;
}

cv::Mat copyCameraMatrix(const cv::Mat& camMatrix) {
    if (camMatrix.rows != 3 || camMatrix.cols != 3 || camMatrix.channels() != 1 ||
        (camMatrix.depth() != CV_64F && camMatrix.depth() != CV_32F)) {
        throw std::invalid_argument(
            "MarkerDetector: the camera matrix must be 3 x 3 CV_64FC1 or CV_32FC1, got " +
            std::to_string(camMatrix.rows) + " x " + std::to_string(camMatrix.cols) + " " +
            cv::typeToString(camMatrix.type()));
    }
    cv::Mat copy;
    camMatrix.convertTo(copy, CV_64F);
    return copy;
}

cv::Mat copyDistortion(const cv::Mat& distCoeff) {
    const size_t n = distCoeff.total();
    const bool validCount = n == 0 || n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
    const bool vector = distCoeff.empty() || distCoeff.rows == 1 || distCoeff.cols == 1;
    const bool validType =
        distCoeff.empty() ||
        (distCoeff.channels() == 1 && (distCoeff.depth() == CV_64F || distCoeff.depth() == CV_32F));
    if (!validCount || !vector || !validType) {
        throw std::invalid_argument(
            "MarkerDetector: the distortion coefficients must be a CV_64FC1 vector of 0, 4, 5, "
            "8, 12 or 14 values, got " +
            std::to_string(distCoeff.rows) + " x " + std::to_string(distCoeff.cols) + " " +
            cv::typeToString(distCoeff.type()));
    }
    cv::Mat copy;
    if (!distCoeff.empty()) distCoeff.reshape(1, 1).convertTo(copy, CV_64F);
    return copy;
}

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
    if (!(s.nearMissWindow >= 0 && s.nearMissWindow <= 1)) {
        fail("nearMissWindow " + std::to_string(s.nearMissWindow) + " is outside [0, 1]");
    }
    if (s.maxCorrectionBits < 0 || s.maxCorrectionBits > 32) {
        fail("maxCorrectionBits " + std::to_string(s.maxCorrectionBits) + " is outside 0..32");
    }
}

// Odd window side of at least 3 px, as the adaptive threshold needs.
int adaptiveBlockSize(float fraction, cv::Size frame) {
    const int side = static_cast<int>(std::lround(fraction * std::max(frame.width, frame.height)));
    return std::max(3, side | 1);
}

// The marker's corners: `corners` turned by `r` quarter turns so that corner 0 is the design's
// top-left one, and truncated toward zero for the integer corners.
void turnCorners(const std::array<cv::Point2f, 4>& corners, int r, Marker& marker) {
    marker.points.resize(4);
    marker.subPixelPoints.resize(4);
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f& p = corners[static_cast<size_t>((k - r + 4) % 4)];
        marker.subPixelPoints[static_cast<size_t>(k)] = p;
        marker.points[static_cast<size_t>(k)] =
            cv::Point(static_cast<int>(p.x), static_cast<int>(p.y));
    }
}

bool centreInside(const std::vector<cv::Point>& candidate, const Marker& marker) {
    cv::Point2f centre(0, 0);
    for (const cv::Point& p : candidate) centre += cv::Point2f(p);
    centre *= 0.25f;
    return cv::pointPolygonTest(marker.points, centre, false) >= 0;
}

// The near-miss search's least window: narrower, its threshold breaks the ring of a small
// marker, two or three pixels wide, into pieces.
constexpr int kMinNearMissBlock = 5;
// Of the searched image's larger side, the largest hole the near-miss search looks around: the
// light cells of a marker whose margin a 3 % window breaks.
constexpr float kMaxNearMissHole = 0.04f;
// Around a hole, how far (times its width and height) a marker of which it is a cell reaches.
constexpr float kNearMissReach = 1;

// Weight of the Laplacian taken off each sampled cell: undoes about as much of the blur as a
// two-pixel cell suffers without turning the noise of a clean one into false cells.
constexpr float kCellSharpening = 0.25f;

float meanSide(const std::array<cv::Point2f, 4>& corners) {
    float sum = 0;
    for (size_t k = 0; k < 4; ++k)
        sum += static_cast<float>(cv::norm(corners[(k + 1) % 4] - corners[k]));
    return 0.25f * sum;
}

// Area enclosed by the marker's refined corners (its integer ones when unrefined), px^2.
double cornerArea(const Marker& marker) {
    if (marker.subPixelPoints.size() == 4) return cv::contourArea(marker.subPixelPoints);
    return cv::contourArea(marker.points);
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

MarkerDetector::MarkerDetector(const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                               std::optional<std::vector<MarkerDesign>> markerDesigns)
    : m_markerDesign(toBitGrids(std::vector<MarkerDesign>{builtInDesign()}, {}).front()),
      m_markerDesigns(toBitGrids(markerDesigns, m_markerDesign)),
      m_minContourLengthAllowed(100),
      markerSize(100, 100),
      camMatrix(copyCameraMatrix(cameraMatrix)),
      distCoeff(copyDistortion(distortion)),
      m_markerCorners3d{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}},
      m_markerCorners2d{
          {0, 0},
          {static_cast<float>(markerSize.width - 1), 0},
          {static_cast<float>(markerSize.width - 1), static_cast<float>(markerSize.height - 1)},
          {0, static_cast<float>(markerSize.height - 1)}},
      m_poseSolver(
          this->camMatrix, this->distCoeff,
          {m_markerCorners3d[0], m_markerCorners3d[1], m_markerCorners3d[2], m_markerCorners3d[3]}),
      m_scratch(std::make_unique<Scratch>()) {
    for (const cv::Mat& design : m_markerDesigns)
        m_maxGridSize = std::max(m_maxGridSize, design.rows);
}

MarkerDetector::~MarkerDetector() = default;
MarkerDetector::MarkerDetector(MarkerDetector&&) noexcept = default;
MarkerDetector& MarkerDetector::operator=(MarkerDetector&&) noexcept = default;

void MarkerDetector::processFrame(const cv::Mat& bgraMat, float /*scale*/) {
    m_scratch->detectedMarkers.clear();
    findMarkers(bgraMat, m_scratch->detectedMarkers);
    // Swap keeps the list object that callers hold; the old markers are let go below.
    m_findMarkers.swap(m_scratch->detectedMarkers);
    m_scratch->detectedMarkers.clear();
}

void MarkerDetector::findMarkers(const cv::Mat& bgraMat, MarkerList& detectedMarkers) {
    if (bgraMat.empty() || bgraMat.type() != CV_8UC4) {
        throw std::invalid_argument(
            "MarkerDetector: a frame must be a non-empty CV_8UC4 image, got " +
            std::to_string(bgraMat.cols) + " x " + std::to_string(bgraMat.rows) + " " +
            cv::typeToString(bgraMat.type()));
    }
    checkSettings(settings);
    // Grey, and the fixed threshold in the same pass when there is one, in bands of about 64 k
    // pixels shared among the threads; a reduced search thresholds again below.
    m_grayscaleImage.create(bgraMat.size(), CV_8UC1);
    if (settings.fixedThreshold) m_thresholdImg.create(bgraMat.size(), CV_8UC1);
    const int bands = std::clamp(static_cast<int>(bgraMat.total() >> 16), 1, bgraMat.rows);
    inParallel(static_cast<size_t>(bands), [&](Worker&, size_t band) {
        const int b = static_cast<int>(band);
        const cv::Range rows(bgraMat.rows * b / bands, bgraMat.rows * (b + 1) / bands);
        if (settings.fixedThreshold) {
            greyAndInvertedThresholdRows(bgraMat, m_grayscaleImage, m_thresholdImg, rows);
        } else {
            greyRows(bgraMat, m_grayscaleImage, rows);
        }
    });

    // Large frames may be searched for outlines at a reduced size; corners are fitted and cells
    // read on the full-size grey image all the same.
    int reduction = 1;
    const cv::Size size = m_grayscaleImage.size();
    while (settings.searchMaxSide > 0 &&
           std::max(size.width, size.height) / reduction > settings.searchMaxSide &&
           std::min(size.width, size.height) / (2 * reduction) >= 1) {
        reduction *= 2;
    }
    m_reduction = reduction;
    if (reduction > 1) {
        cv::resize(m_grayscaleImage, m_searchImage,
                   cv::Size(size.width / reduction, size.height / reduction), 0, 0, cv::INTER_AREA);
    } else {
        m_searchImage = m_grayscaleImage;
    }
    const cv::Size searchSize = m_searchImage.size();
    const int minContourPoints =
        settings.minContourFraction
            ? static_cast<int>(*settings.minContourFraction *
                               std::max(searchSize.width, searchSize.height))
            : searchSize.width / 5;

    detectedMarkers.clear();
    if (settings.fixedThreshold) {
        if (reduction > 1) {
            cv::threshold(m_searchImage, m_thresholdImg, 127, 255, cv::THRESH_BINARY_INV);
        }
        findPassMarkers(minContourPoints, reduction, detectedMarkers);
    }
    for (float window : settings.adaptiveWindows) {
        adaptiveThreshold(m_searchImage, adaptiveBlockSize(window, searchSize));
        findPassMarkers(minContourPoints, reduction, detectedMarkers);
    }
}

void MarkerDetector::adaptiveThreshold(const cv::Mat& grey, int blockSize) {
    // What cv::adaptiveThreshold (mean, inverted) gives, in a fraction of its time: foreground
    // where mean - grey >= floor(offset).
    meanThresholdInverted(grey, blockSize, static_cast<int>(std::floor(settings.adaptiveOffset)),
                          m_thresholdImg);
}

void MarkerDetector::findPassMarkers(int minContourPointsAllowed, int reduction,
                                     MarkerList& found) {
    m_minTouchingPoints = static_cast<size_t>(std::max(minContourPointsAllowed, 0) * reduction);
    m_scratch->sampledCandidates.clear();
    findContours(m_thresholdImg, m_contours, minContourPointsAllowed);
    if (reduction > 1) {
        for (auto& contour : m_contours) enlargeContour(contour, reduction);
    }
    m_scratch->blobBoxes.clear();
    m_scratch->spurBoxes.clear();
    m_scratch->nearMissOutlines.clear();
    m_scratch->collectBlobs = settings.separateTouchingMarkers;
    findCandidates(m_contours, m_scratch->passMarkers);
    m_scratch->collectBlobs = false;
    if (settings.separateTouchingMarkers)
        findTouchingCandidates(minContourPointsAllowed, reduction);
    identifyInto(m_scratch->passMarkers, found);
    const NearMissOutlines& nearMisses = m_scratch->nearMissOutlines;
    if (settings.nearMissWindow > 0 && (!nearMisses.unfitted.empty() || !nearMisses.holes.empty()))
        findNearMissMarkers(minContourPointsAllowed, reduction, found);
}

void MarkerDetector::identifyInto(MarkerList& candidates, MarkerList& found) {
    if (!found.empty()) {
        // A marker seen in an earlier pass is not identified again.
        std::erase_if(candidates, [&found](const std::shared_ptr<Marker>& candidate) {
            return std::any_of(found.begin(), found.end(), [&](const auto& marker) {
                return centreInside(candidate->points, *marker);
            });
        });
    }
    // The poses too, in the same parallel loop: a marker's pose needs only its corners, and
    // a slow one (handed to cv::solvePnP) then runs beside the other candidates' work.
    std::sort(m_scratch->sampledCandidates.begin(), m_scratch->sampledCandidates.end());
    recognizeMarkers(m_grayscaleImage, candidates, true);
    m_scratch->sampledCandidates.clear();
    for (auto& marker : candidates) {
        // Without the near-pair rule one marker can be identified from several of its
        // boundaries: an adaptive window thinner than the ring splits it into bands, and every
        // band's outline reads as the marker. The outermost is the ring's outer edge.
        const auto same =
            settings.removeNearCandidates
                ? found.end()
                : std::find_if(found.begin(), found.end(), [&](const auto& earlier) {
                      return earlier->id == marker->id && (centreInside(marker->points, *earlier) ||
                                                           centreInside(earlier->points, *marker));
                  });
        if (same == found.end()) {
            found.push_back(std::move(marker));
        } else if (cornerArea(*marker) > cornerArea(**same)) {
            *same = std::move(marker);
        }
    }
    candidates.clear();
}

void MarkerDetector::findNearMissMarkers(int minContourPointsAllowed, int reduction,
                                         MarkerList& found) {
    const cv::Size size = m_searchImage.size();
    const int block = std::max(kMinNearMissBlock, adaptiveBlockSize(settings.nearMissWindow, size));
    // A margin of half a window: the outline's ring then lies where the window sees its own
    // surroundings, not the box's replicated border.
    nearMissBoxes(m_scratch->nearMissOutlines, block / 2 + 1, kNearMissReach, size, reduction,
                  found, m_scratch->knownBoxes, m_scratch->nearMissBoxes);
    m_scratch->nearMissOutlines.clear();
    if (m_scratch->nearMissBoxes.empty()) return;
    traceNarrowWindow(m_searchImage, m_scratch->nearMissBoxes, block,
                      static_cast<int>(std::floor(settings.adaptiveOffset)),
                      minContourPointsAllowed, m_scratch->narrowContours, m_scratch->nearMiss);
    if (reduction > 1) {
        for (auto& contour : m_scratch->narrowContours) enlargeContour(contour, reduction);
    }
    findCandidates(m_scratch->narrowContours, m_scratch->narrowMarkers, false);
    // The narrow window outlines every dark speck and edge: only an exact match of sampled
    // cells counts.
    for (const auto& candidate : m_scratch->narrowMarkers)
        m_scratch->sampledCandidates.push_back(candidate.get());
    identifyInto(m_scratch->narrowMarkers, found);
}

void MarkerDetector::findTouchingCandidates(int minContourPointsAllowed, int reduction) {
    // Boxes in the outline search's pixels, a little larger than their outlines, merged where
    // they overlap so that no outline is traced twice.
    const cv::Rect image(0, 0, m_thresholdImg.cols, m_thresholdImg.rows);
    for (auto* boxes : {&m_scratch->blobBoxes, &m_scratch->spurBoxes}) {
        for (cv::Rect& box : *boxes) {
            box = cv::Rect(box.x / reduction - 2, box.y / reduction - 2, box.width / reduction + 5,
                           box.height / reduction + 5) &
                  image;
        }
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < m_scratch->blobBoxes.size() && !merged; ++i) {
            for (size_t j = i + 1; j < m_scratch->blobBoxes.size() && !merged; ++j) {
                if ((m_scratch->blobBoxes[i] & m_scratch->blobBoxes[j]).empty()) continue;
                m_scratch->blobBoxes[i] |= m_scratch->blobBoxes[j];
                m_scratch->blobBoxes.erase(m_scratch->blobBoxes.begin() +
                                           static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
        }
    }
    // A cross, not a square: it parts regions that meet at a corner and thins the rest less.
    static const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    size_t kept = 0;
    // The outlines of candidates found already come back a pixel smaller: they are left out
    // before their corners are fitted again (in full-size pixels), by the rule the candidates
    // are compared with below (a similar size), so that a marker whose ring encloses a
    // quadrilateral hole is not taken for that hole.
    const int slack = reduction + 3;
    m_scratch->knownBoxes.clear();
    for (const auto& known : m_scratch->passMarkers)
        m_scratch->knownBoxes.push_back(cv::boundingRect(known->points));
    auto alreadyFound = [&](const std::vector<cv::Point>& contour) {
        const cv::Rect b = cv::boundingRect(contour);
        return std::any_of(
            m_scratch->knownBoxes.begin(), m_scratch->knownBoxes.end(), [&](const cv::Rect& k) {
                const double ratio = static_cast<double>(b.area()) / std::max(1, k.area());
                return std::abs(b.x - k.x) <= slack && std::abs(b.y - k.y) <= slack &&
                       std::abs(b.br().x - k.br().x) <= slack &&
                       std::abs(b.br().y - k.br().y) <= slack && ratio > 0.7 && ratio < 1.3;
            });
    };
    // A spur box is searched on its own (unless a board's box holds it) and gives only short
    // outlines, the marker's own: merged with its neighbours' it would hand their eroded
    // outlines, already found whole, to the identification again.
    const auto search = [&](const cv::Rect& box, size_t longest) {
        if (box.empty()) return;
        cv::erode(m_thresholdImg(box), m_scratch->erodedImage, cross);
        m_scratch->tracer.trace(m_scratch->erodedImage, m_scratch->allContours,
                                minContourPointsAllowed, box.tl());
        // The list keeps its inner vectors from frame to frame, as the outline search's does.
        for (const auto& contour : m_scratch->allContours) {
            if (contour.size() * static_cast<size_t>(reduction) > longest) continue;
            if (kept == m_scratch->touchingContours.size())
                m_scratch->touchingContours.emplace_back();
            std::vector<cv::Point>& copy = m_scratch->touchingContours[kept];
            copy.assign(contour.begin(), contour.end());
            if (reduction > 1) enlargeContour(copy, reduction);
            if (!alreadyFound(copy)) ++kept;
        }
    };
    for (const cv::Rect& box : m_scratch->blobBoxes) search(box, SIZE_MAX);
    for (const cv::Rect& box : m_scratch->spurBoxes) {
        const bool searched = std::any_of(m_scratch->blobBoxes.begin(), m_scratch->blobBoxes.end(),
                                          [&](const cv::Rect& b) { return (b & box) == box; });
        if (!searched) search(box, 2 * m_minTouchingPoints);
    }
    m_scratch->touchingContours.resize(kept);
    // The eroded outlines are parted from their neighbours already: no recovery among them.
    findCandidates(m_scratch->touchingContours, m_scratch->touchingMarkers, false);
    m_scratch->blobBoxes.clear();
    m_scratch->spurBoxes.clear();
    // An outline the erosion left whole is a candidate already. The areas are taken once, and
    // compared before the costlier test of the centre.
    const size_t before = m_scratch->passMarkers.size();
    m_scratch->knownAreas.clear();
    for (const auto& known : m_scratch->passMarkers)
        m_scratch->knownAreas.push_back(cv::contourArea(known->points));
    for (auto& marker : m_scratch->touchingMarkers) {
        const double area = cv::contourArea(marker->points);
        bool known = false;
        for (size_t k = 0; k < before && !known; ++k) {
            const double knownArea = m_scratch->knownAreas[k];
            known = area > 0.7 * knownArea && area < 1.3 * knownArea &&
                    centreInside(marker->points, *m_scratch->passMarkers[k]);
        }
        if (!known) m_scratch->passMarkers.push_back(std::move(marker));
    }
    m_scratch->touchingMarkers.clear();
}

void MarkerDetector::enlargeContour(std::vector<cv::Point>& contour, int factor) {
    // Points `factor` apart, filled in between, so that the contour looks like one traced at
    // full size (the polygon fit's tolerance follows the number of points).
    // (b - a) * k / factor is the step to the next point times k, exactly: no division needed.
    // In place, from the last point back: point i's points go to i * factor on, past every
    // point still to be read.
    const size_t n = contour.size();
    if (n == 0) return;
    const auto f = static_cast<size_t>(factor);
    contour.resize(n * f);
    cv::Point next = contour[0];
    for (size_t i = n; i-- > 0;) {
        const cv::Point p = contour[i];
        const cv::Point a = p * factor;
        const cv::Point step = next - p;
        cv::Point* out = contour.data() + i * f;
        for (int k = 0; k < factor; ++k) out[k] = a + step * k;
        next = p;
    }
}

void MarkerDetector::findContours(const cv::Mat& thresholdImg, Contours& contours,
                                  int minContourPointsAllowed) {
    // cv::findContours' list, without the short ones; the list keeps its inner vectors from
    // frame to frame, so a steady scene reuses their storage. With several threads, in one band
    // of rows per thread (of at least 32 rows: each band also follows the borders that cross
    // into it from above, as far as they go).
    ContourTracer& tracer = m_scratch->tracer;
    const int bands = std::min(cv::getNumThreads(), thresholdImg.rows / 32);
    if (bands <= 1) {
        tracer.trace(thresholdImg, contours, minContourPointsAllowed);
        return;
    }
    tracer.prepare(thresholdImg, bands, minContourPointsAllowed);
    inParallel(static_cast<size_t>(tracer.bandCount()),
               [&](Worker&, size_t band) { tracer.copyRows(static_cast<int>(band)); });
    inParallel(static_cast<size_t>(tracer.bandCount()),
               [&](Worker&, size_t band) { tracer.traceBand(static_cast<int>(band)); });
    tracer.gather(contours);
}

void MarkerDetector::findCandidates(const Contours& contours, MarkerList& detectedMarkers) {
    findCandidates(contours, detectedMarkers, settings.recoverJoinedOutlines);
}

void MarkerDetector::findCandidates(const Contours& contours, MarkerList& detectedMarkers,
                                    bool recover) {
    // Each contour is examined on its own, into its own slots, on the threads; the candidates
    // and boxes are then gathered in contour order.
    m_scratch->contourCandidates.resize(contours.size());
    m_scratch->contourBlobs.assign(contours.size(), cv::Rect());
    m_scratch->contourSpurs.assign(contours.size(), 0);
    m_scratch->contourRecovered.assign(contours.size(), 0);
    m_scratch->contourUnfitted.assign(contours.size(), cv::Rect());
    m_scratch->contourHoles.assign(contours.size(), cv::Rect());
    m_scratch->contourOuters.assign(contours.size(), cv::Rect());
    const bool holes = recover && settings.nearMissWindow > 0 && settings.nearMissHoles;
    const float largestHole =
        kMaxNearMissHole *
        static_cast<float>(std::max(m_searchImage.cols, m_searchImage.rows) * m_reduction);
    inParallel(contours.size(), [&](Worker& worker, size_t c) {
        const std::vector<cv::Point>& contour = contours[c];
        const size_t n = contour.size();
        // Markers touching at their corners join into one long outline, which passes the
        // points where they meet (it may still look like a quadrilateral: a board's does); a
        // marker touched at a corner by a speck is a quadrilateral and one more corner, which
        // the one polygon fit tells of a short outline too.
        const bool longOne = n > 2 * m_minTouchingPoints;
        const bool spurs = m_scratch->collectBlobs && !longOne;
        // The point count stands in for the perimeter.
        const double tolerance = static_cast<double>(n) * settings.polygonTolerance;
        FewVertices polygon{};
        const int vertices =
            fewVertexPolygon(contour, tolerance, spurs ? 5 : 4, polygon, worker.polygonFit);
        const bool four = vertices == 4;
        std::array<cv::Point, 4> quad;
        std::copy_n(polygon.begin(), 4, quad.begin());
        if (m_scratch->collectBlobs &&
            (longOne
                 ? passesCornerJunction(m_thresholdImg, contour, m_reduction, worker.touchingPoints)
                 : vertices == 5 && isQuadrilateralAndOneMore(polygon))) {
            m_scratch->contourBlobs[c] = cv::boundingRect(contour);
            m_scratch->contourSpurs[c] = !longOne;
        }
        if (!four || !cv::isContourConvex(quad)) {
            if (recover && !four) recoverCandidate(worker, contour, c);
            if (holes && !four) {
                const cv::Rect box = cv::boundingRect(contour);
                if (!isHoleOutline(contour)) {
                    if (longOne) m_scratch->contourOuters[c] = box;
                } else if (static_cast<float>(std::max(box.width, box.height)) <= largestHole) {
                    m_scratch->contourHoles[c] = box;
                }
            }
            std::array<cv::Point2f, 4> thin;
            if (recover && !four && settings.readThinCandidates &&
                !m_scratch->contourCandidates[c] &&
                thinOutlineQuad(contour, tolerance, m_grayscaleImage, m_maxGridSize + 2,
                                settings.minCandidateSide.value_or(10), thin, worker.thinScratch)) {
                auto marker = std::make_shared<Marker>();
                for (const cv::Point2f& p : thin) marker->points.emplace_back(p);
                marker->subPixelPoints.assign(thin.begin(), thin.end());
                m_scratch->contourCandidates[c] = std::move(marker);
            }
            return;
        }
        worker.approxCurve.assign(quad.begin(), quad.end());

        float minSide = std::numeric_limits<float>::max();
        for (size_t i = 0; i < 4; ++i) {
            const double dx = static_cast<double>(quad[i].x) - quad[(i + 1) % 4].x;
            const double dy = static_cast<double>(quad[i].y) - quad[(i + 1) % 4].y;
            minSide = std::min(minSide, static_cast<float>(dx * dx + dy * dy));
        }
        const float minSideAllowed = settings.minCandidateSide
                                         ? *settings.minCandidateSide * *settings.minCandidateSide
                                         : m_minContourLengthAllowed;
        if (minSide < minSideAllowed) return;

        // Clockwise on screen (y down): corner 0 stays, 1 and 3 swap when counter-clockwise.
        const double e1x = static_cast<double>(quad[1].x) - quad[0].x;
        const double e1y = static_cast<double>(quad[1].y) - quad[0].y;
        const double e2x = static_cast<double>(quad[2].x) - quad[0].x;
        const double e2y = static_cast<double>(quad[2].y) - quad[0].y;
        const bool turned = e1x * e2y - e1y * e2x < 0;
        if (turned) std::swap(quad[1], quad[3]);

        auto marker = std::make_shared<Marker>();
        marker->points.assign(quad.begin(), quad.end());
        if (settings.fitCandidateEdges) {
            std::array<cv::Point2f, 4> fitted;
            if (fitQuadEdges(contour, worker.approxCurve, m_grayscaleImage, m_reduction, fitted,
                             worker.edgeFitScratch)) {
                if (turned) std::swap(fitted[1], fitted[3]);
                marker->subPixelPoints.assign(fitted.begin(), fitted.end());
            }
        }
        m_scratch->contourCandidates[c] = std::move(marker);
    });
    m_scratch->candidates.clear();
    for (size_t c = 0; c < contours.size(); ++c) {
        if (!m_scratch->contourBlobs[c].empty()) {
            (m_scratch->contourSpurs[c] ? m_scratch->spurBoxes : m_scratch->blobBoxes)
                .push_back(m_scratch->contourBlobs[c]);
        }
        // In the outline search's pixels, the boxes rounded outwards.
        const auto searched = [r = m_reduction](const cv::Rect& b) {
            return cv::Rect(b.x / r, b.y / r, (b.x + b.width + r - 1) / r - b.x / r,
                            (b.y + b.height + r - 1) / r - b.y / r);
        };
        NearMissOutlines& nearMisses = m_scratch->nearMissOutlines;
        if (!m_scratch->contourUnfitted[c].empty())
            nearMisses.unfitted.push_back(searched(m_scratch->contourUnfitted[c]));
        if (!m_scratch->contourHoles[c].empty())
            nearMisses.holes.push_back(searched(m_scratch->contourHoles[c]));
        if (!m_scratch->contourOuters[c].empty())
            nearMisses.outers.push_back(searched(m_scratch->contourOuters[c]));
        if (m_scratch->contourCandidates[c]) {
            if (m_scratch->contourRecovered[c])
                m_scratch->sampledCandidates.push_back(m_scratch->contourCandidates[c].get());
            m_scratch->candidates.push_back(std::move(m_scratch->contourCandidates[c]));
        }
    }

    // Of two candidates whose corners nearly coincide (by index), the larger one goes: for the
    // two boundaries of one black ring that keeps the inner one.
    const size_t count = m_scratch->candidates.size();
    m_scratch->perimeters.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_scratch->perimeters[i] = perimeter(m_scratch->candidates[i]->points);
    m_scratch->removalFlags.assign(count, 0);
    for (size_t i = 0; i < count && settings.removeNearCandidates; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            const auto& a = m_scratch->candidates[i]->points;
            const auto& b = m_scratch->candidates[j]->points;
            float sum = 0;
            for (size_t k = 0; k < 4; ++k) {
                const double dx = static_cast<double>(a[k].x) - b[k].x;
                const double dy = static_cast<double>(a[k].y) - b[k].y;
                sum += static_cast<float>(dx * dx + dy * dy);
            }
            if (sum * 0.25f >= 100) continue;
            if (m_scratch->perimeters[i] > m_scratch->perimeters[j]) {
                m_scratch->removalFlags[i] = 1;
            } else {
                m_scratch->removalFlags[j] = 1;
            }
        }
    }

    detectedMarkers.clear();
    for (size_t i = 0; i < count; ++i) {
        if (!m_scratch->removalFlags[i])
            detectedMarkers.push_back(std::move(m_scratch->candidates[i]));
    }
    m_scratch->candidates.clear();
}

void MarkerDetector::recoverCandidate(Worker& worker, const std::vector<cv::Point>& contour,
                                      size_t slot) {
    // A detour lengthens the outline: one no longer than twice the shortest searched is a
    // marker too small to read through a notch or beside a neighbour, or clutter.
    if (contour.size() <= 2 * m_minTouchingPoints) return;
    // The polygon is fitted as the candidate search's; its edges lie within that tolerance of
    // the outline, a side the outline follows lies closer, within a quarter of it (and a pixel
    // of the search's scale).
    const float tolerance =
        static_cast<float>(static_cast<double>(contour.size()) * settings.polygonTolerance);
    const float distance = std::max({2.0f, static_cast<float>(m_reduction), 0.25f * tolerance});
    const float minSide = settings.minCandidateSide ? *settings.minCandidateSide
                                                    : std::sqrt(m_minContourLengthAllowed);
    std::array<cv::Point2f, 4> corners;
    const JoinedQuad result =
        recoverJoinedQuad(contour, tolerance, distance, minSide, m_grayscaleImage, m_reduction,
                          corners, worker.quadRecoveryScratch);
    // A neighbour that bends a side may part from the marker under a narrower window.
    if (result == JoinedQuad::unfitted && settings.nearMissWindow > 0)
        m_scratch->contourUnfitted[slot] = cv::boundingRect(contour);
    if (result != JoinedQuad::found) return;
    auto marker = std::make_shared<Marker>();
    for (const cv::Point2f& p : corners) {
        marker->points.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    }
    marker->subPixelPoints.assign(corners.begin(), corners.end());
    m_scratch->contourCandidates[slot] = std::move(marker);
    m_scratch->contourRecovered[slot] = 1;
}

void MarkerDetector::recognizeMarkers(const cv::Mat& grayscale, MarkerList& detectedMarkers) {
    recognizeMarkers(grayscale, detectedMarkers, false);
}

void MarkerDetector::recognizeMarkers(const cv::Mat& grayscale, MarkerList& detectedMarkers,
                                      bool withPoses) {
    m_scratch->recognized.clear();
    // Classically the corners land on the centres of the canonical image's corner pixels; with
    // a size per cell they land on its outer edges, so that the cells tile its pixels exactly.
    cv::Size canonicalSize = markerSize;
    std::array<cv::Point2f, 4> canonicalCorners;
    std::copy(m_markerCorners2d.begin(), m_markerCorners2d.end(), canonicalCorners.begin());
    if (settings.canonicalCellPixels > 0) {
        const int cells = m_maxGridSize + 2;
        const int side = cells * std::clamp(settings.canonicalCellPixels, 1,
                                            std::max(1, kMaxCanonicalSide / cells));
        const float edge = static_cast<float>(side) - 0.5f;
        canonicalSize = cv::Size(side, side);
        canonicalCorners = {cv::Point2f(-0.5f, -0.5f), cv::Point2f(edge, -0.5f),
                            cv::Point2f(edge, edge), cv::Point2f(-0.5f, edge)};
    }
    if (grayscale.type() != CV_8UC1 || grayscale.empty()) {
        throw std::invalid_argument(
            "MarkerDetector::recognizeMarkers: the grey image must be a "
            "non-empty CV_8UC1 image, got " +
            cv::typeToString(grayscale.type()));
    }
    for (const auto& candidate : detectedMarkers) {
        if (candidate->points.size() != 4) {
            throw std::invalid_argument("MarkerDetector::recognizeMarkers: a candidate has " +
                                        std::to_string(candidate->points.size()) +
                                        " corners, not 4");
        }
    }
    // Fitted corners, where the candidate stage found them, place the cells better.
    auto cornersOf = [](const Marker& candidate) {
        const bool fitted = candidate.subPixelPoints.size() == 4;
        std::array<cv::Point2f, 4> corners;
        for (size_t k = 0; k < 4; ++k) {
            corners[k] = fitted ? candidate.subPixelPoints[k] : cv::Point2f(candidate.points[k]);
        }
        return corners;
    };

    // Corners that the edge fit placed are already sub-pixel accurate, and the corner search of
    // cornerSubPix would pull a small marker's corners towards its inner cells; every other
    // identified candidate's corners are refined by it. cornerSubPix treats every corner on its
    // own, so refining the candidate's corners once gives what refining each marker's turned
    // copy would. It needs its whole window, 2 * half + 5 px, inside the image: frames under
    // 15 px get a smaller one, and those under 7 px keep the corners as found.
    const int half = std::min(5, (std::min(grayscale.rows, grayscale.cols) - 5) / 2);
    // Each candidate is warped, identified and refined on its own, into its own slots, in one
    // parallel loop per pass.
    const size_t count = detectedMarkers.size();
    if (m_scratch->candidateMatches.size() < count) m_scratch->candidateMatches.resize(count);
    m_scratch->candidateCorners.resize(count);
    if (m_scratch->candidatePoses.size() < count) m_scratch->candidatePoses.resize(count);
    const DesignMatcher::CellReading reading{settings.cellMargin, settings.spreadCells};
    if (count > 0) {
        for (auto& worker : workers()) worker->prepare(canonicalSize, reading);
    }
    inParallel(count, [&](Worker& worker, size_t i) {
        const Marker& candidate = *detectedMarkers[i];
        std::array<cv::Point2f, 4>& corners = m_scratch->candidateCorners[i];
        corners = cornersOf(candidate);
        std::vector<DesignMatcher::Match>& matches = m_scratch->candidateMatches[i];
        // A recovered candidate sits beside a dark neighbour or has a broken ring: the
        // canonical image's one threshold does not hold across it, the sampler's planes do. Its
        // corners come from an outline that took a detour: a correction would let corners a
        // cell off read as a marker, so it must match exactly.
        const bool recovered = std::binary_search(m_scratch->sampledCandidates.begin(),
                                                  m_scratch->sampledCandidates.end(), &candidate);
        const int correction = recovered ? 0 : settings.maxCorrectionBits;
        const bool small =
            settings.sampledCellsBelow > 0 &&
            meanSide(corners) < settings.sampledCellsBelow * static_cast<float>(m_maxGridSize + 2);
        if (small || recovered) {
            const auto read = [&](int gridSize, uchar* cells) {
                return sampleCells(grayscale, corners, gridSize, kCellSharpening, worker.samples,
                                   cells);
            };
            worker.matcher.match(read, matches, correction, settings.correctWithinDistance);
        } else {
            const cv::Matx33d transform(
                cv::getPerspectiveTransform(corners.data(), canonicalCorners.data()));
            warpGrey(grayscale, worker.canonicalMarkerImage, transform, canonicalSize);
            worker.matcher.match(worker.canonicalMarkerImage, matches, reading,
                                 settings.maxCorrectionBits, settings.correctWithinDistance);
        }
        if (matches.empty() && settings.readThinCandidates && !recovered &&
            cellPixels(corners, m_maxGridSize + 2).narrow < kThinCellPixels) {
            matchThinCandidate(grayscale, corners, kCellSharpening, worker.matcher, worker.samples,
                               matches, worker.thinScratch);
        }
        if (matches.empty()) return;
        if (candidate.subPixelPoints.size() != 4 && half >= 1) {
            worker.corners.assign(corners.begin(), corners.end());
            cv::cornerSubPix(
                grayscale, worker.corners, cv::Size(half, half), cv::Size(-1, -1),
                cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
            std::copy_n(worker.corners.begin(), 4, corners.begin());
        }
        if (!withPoses) return;
        std::vector<Marker>& poses = m_scratch->candidatePoses[i];
        poses.resize(matches.size());
        for (size_t m = 0; m < matches.size(); ++m) {
            turnCorners(corners, matches[m].nRotations, poses[m]);
            solvePose(poses[m]);
        }
    });

    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<Marker>& candidate = detectedMarkers[i];
        const std::array<cv::Point2f, 4>& corners = m_scratch->candidateCorners[i];
        const std::vector<DesignMatcher::Match>& matches = m_scratch->candidateMatches[i];
        for (size_t m = 0; m < matches.size(); ++m) {
            // Each matching design gets its own marker, its corners turned once from the
            // candidate's order so that corner 0 is the design's top-left corner; the integer
            // corners are the refined ones truncated toward zero.
            std::shared_ptr<Marker> marker = m == 0 ? candidate : std::make_shared<Marker>();
            marker->id = matches[m].id;
            marker->design = matches[m].designIndex;
            marker->correctedBits = matches[m].correctedBits;
            turnCorners(corners, matches[m].nRotations, *marker);
            if (withPoses) {
                marker->transformation = m_scratch->candidatePoses[i][m].transformation;
                marker->hasPose = m_scratch->candidatePoses[i][m].hasPose;
            }
            m_scratch->recognized.push_back(std::move(marker));
        }
    }

    detectedMarkers.swap(m_scratch->recognized);
    m_scratch->recognized.clear();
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

const std::vector<std::unique_ptr<MarkerDetector::Worker>>& MarkerDetector::workers() {
    Scratch::WorkerPool& pool = m_scratch->pool;
    pool.team.resize(cv::getNumThreads());
    // One worker per member, made when the team grows, so that a steady stream of frames
    // allocates none.
    while (pool.all.size() < static_cast<size_t>(pool.team.size())) {
        pool.all.push_back(std::make_unique<Worker>(m_markerDesigns));
    }
    return pool.all;
}

void MarkerDetector::estimatePosition(MarkerList& detectedMarkers) {
    for (const auto& marker : detectedMarkers) {
        if (marker->points.size() != 4) {
            throw std::invalid_argument("MarkerDetector::estimatePosition: a marker has " +
                                        std::to_string(marker->points.size()) + " corners, not 4");
        }
    }
    // A marker listed twice is solved once per listing; in one thread, so the two never write
    // it at the same time.
    m_scratch->markerOrder.clear();
    for (const auto& marker : detectedMarkers) m_scratch->markerOrder.push_back(marker.get());
    std::sort(m_scratch->markerOrder.begin(), m_scratch->markerOrder.end());
    const bool repeated =
        std::adjacent_find(m_scratch->markerOrder.begin(), m_scratch->markerOrder.end()) !=
        m_scratch->markerOrder.end();
    inParallel(repeated ? 0 : detectedMarkers.size(),
               [&](Worker&, size_t m) { solvePose(*detectedMarkers[m]); });
    if (repeated) {
        for (auto& marker : detectedMarkers) solvePose(*marker);
    }
}

void MarkerDetector::solvePose(Marker& marker) const {
    const bool subPixel = settings.subPixelPose && marker.subPixelPoints.size() == 4;
    std::array<cv::Point2f, 4> imagePoints;
    for (size_t k = 0; k < 4; ++k) {
        imagePoints[k] = subPixel ? marker.subPixelPoints[k] : cv::Point2f(marker.points[k]);
    }
    // Zero-initialised: should the solver ever leave them unset, the pose stays defined.
    cv::Vec3d rvec;
    cv::Vec3d tvec;
    bool solved = false;
    try {
        solved = settings.solvePnPMethod == cv::SOLVEPNP_ITERATIVE
                     ? m_poseSolver.solve(imagePoints, rvec, tvec)
                     : cv::solvePnP(m_markerCorners3d, imagePoints, camMatrix, distCoeff, rvec,
                                    tvec, false, settings.solvePnPMethod);
    } catch (const cv::Exception&) {
        // SQPnP asserts on corners that its normalisation collapses (a huge focal length):
        // no pose, like any other failure.
        rvec = tvec = cv::Vec3d();
    }
    const cv::Vec3f rvecF(rvec);
    const cv::Vec3f t(tvec);
    cv::Matx33f R;
    cv::Rodrigues(rvecF, R);
    marker.transformation = cv::Matx44f(R(0, 0), R(0, 1), R(0, 2), t(0),  //
                                        R(1, 0), R(1, 1), R(1, 2), t(1),  //
                                        R(2, 0), R(2, 1), R(2, 2), t(2),  //
                                        0, 0, 0, 1);
    // A pose that is not there must place nothing: callers test hasPose.
    marker.hasPose = solved && cv::checkRange(cv::Mat(marker.transformation));
    if (!marker.hasPose) marker.transformation = cv::Matx44f::zeros();
}

float MarkerDetector::perimeter(const std::vector<cv::Point>& a) {
    float sum = 0;
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Point& next = a[(i + 1) % n];
        const float dx = static_cast<float>(a[i].x) - static_cast<float>(next.x);
        const float dy = static_cast<float>(a[i].y) - static_cast<float>(next.y);
        sum += std::sqrt(dx * dx + dy * dy);
    }
    return sum;
}

}  // namespace OpenCVVelmora
