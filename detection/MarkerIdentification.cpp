// The detector's identification stage: each candidate's cells read and matched with the
// designs, the markers' corners turned to their designs' order, and their poses.
#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "detection/CanonicalWarp.h"
#include "detection/CellSampler.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerDetectorStages.h"
#include "detection/ThinCandidates.h"

namespace OpenCVVelmora {

namespace {

// Largest side of the canonical image with pixels per cell set: bounds what one candidate's
// warp and cell count can cost, whatever the settings, and keeps the image's CV_32S integral far
// from overflow (255 * side^2 < 2^31 needs side < 2902).
constexpr int kMaxCanonicalSide = 128;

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

// Weight of the Laplacian taken off each sampled cell: undoes about as much of the blur as a
// two-pixel cell suffers without turning the noise of a clean one into false cells.
constexpr float kCellSharpening = 0.25f;

float meanSide(const std::array<cv::Point2f, 4>& corners) {
    float sum = 0;
    for (size_t k = 0; k < 4; ++k)
        sum += static_cast<float>(cv::norm(corners[(k + 1) % 4] - corners[k]));
    return 0.25f * sum;
}

}  // namespace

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
        matches.clear();
        if (std::binary_search(m_scratch->screenedCandidates.begin(),
                               m_scratch->screenedCandidates.end(), &candidate))
            return;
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

}  // namespace OpenCVVelmora
