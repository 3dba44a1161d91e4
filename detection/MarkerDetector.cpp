// The detector's frame pipeline: grey image, threshold passes, and per pass its candidates,
// their identification and the merge with earlier passes. The stages themselves live in
// MarkerCandidates.cpp and MarkerIdentification.cpp, the settings' rules in
// MarkerDetectorSettings.cpp.
#include "detection/MarkerDetector.h"

#include <algorithm>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "detection/BuiltInDesign.h"
#include "detection/GreyThreshold.h"
#include "detection/MarkerDetectorStages.h"
#include "detection/MarkerGrid.h"
#include "detection/MeanThreshold.h"

namespace OpenCVVelmora {

namespace {

constexpr int kMaxGridSize = kMaxDesignGridSize;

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

// Area enclosed by the marker's refined corners (its integer ones when unrefined), px^2.
double cornerArea(const Marker& marker) {
    if (marker.subPixelPoints.size() == 4) return cv::contourArea(marker.subPixelPoints);
    return cv::contourArea(marker.points);
}

}  // namespace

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
    m_minLightCells = m_markerDesigns.empty() ? 0 : std::numeric_limits<int>::max();
    for (const cv::Mat& design : m_markerDesigns) {
        m_maxGridSize = std::max(m_maxGridSize, design.rows);
        m_minLightCells = std::min(m_minLightCells, cv::countNonZero(design));
    }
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
    m_scratch->screenedCandidates.clear();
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
    std::sort(m_scratch->screenedCandidates.begin(), m_scratch->screenedCandidates.end());
    recognizeMarkers(m_grayscaleImage, candidates, true);
    m_scratch->sampledCandidates.clear();
    m_scratch->screenedCandidates.clear();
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

const std::vector<std::unique_ptr<MarkerDetector::Worker>>& MarkerDetector::workers() {
    Scratch::WorkerPool& pool = m_scratch->pool;
    pool.team.resize(cv::getNumThreads());
    // One worker per member, made when the team grows, so that a steady stream of frames
    // allocates none.
    while (pool.all.size() < static_cast<size_t>(pool.team.size())) {
        pool.all.push_back(std::make_unique<Worker>(m_markerDesigns, pool.correctors));
    }
    return pool.all;
}

}  // namespace OpenCVVelmora
