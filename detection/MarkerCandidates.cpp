// The detector's candidate stage: outlines of a threshold image, the quadrilaterals among them
// with their corners fitted, and the searches again where markers touch, join other shapes or
// lie behind a thin margin.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "detection/CellSampler.h"
#include "detection/ContourTrace.h"
#include "detection/EdgeFit.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerDetectorStages.h"
#include "detection/NearMissSearch.h"
#include "detection/QuadFit.h"
#include "detection/QuadRecovery.h"
#include "detection/ThinCandidates.h"
#include "detection/TouchingMarkers.h"

namespace OpenCVVelmora {

namespace {

// The near-miss search's least window: narrower, its threshold breaks the ring of a small
// marker, two or three pixels wide, into pieces.
constexpr int kMinNearMissBlock = 5;
// Of the searched image's larger side, the largest hole the near-miss search looks around: the
// light cells of a marker whose margin a 3 % window breaks.
constexpr float kMaxNearMissHole = 0.04f;
// Around a hole, how far (times its width and height) a marker of which it is a cell reaches.
constexpr float kNearMissReach = 1;
// Least cells (of the largest grid, along the shortest side) that minCellContrast screens: a
// pixel or two of corner error still leaves every sample inside its cell.
constexpr float kMinScreenedCellPixels = 3;

std::array<cv::Point2f, 4> polygonCorners(const std::array<cv::Point, 4>& quad) {
    return {cv::Point2f(quad[0]), cv::Point2f(quad[1]), cv::Point2f(quad[2]), cv::Point2f(quad[3])};
}

}  // namespace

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
    m_scratch->contourScreened.assign(contours.size(), 0);
    m_scratch->contourUnfitted.assign(contours.size(), cv::Rect());
    m_scratch->contourHoles.assign(contours.size(), cv::Rect());
    m_scratch->contourOuters.assign(contours.size(), cv::Rect());
    const bool holes = recover && settings.nearMissWindow > 0 && settings.nearMissHoles;
    const float largestHole =
        kMaxNearMissHole *
        static_cast<float>(std::max(m_searchImage.cols, m_searchImage.rows) * m_reduction);
    // Screened where no design could be read from dark cells alone; minSide below is squared.
    const bool screens =
        settings.minCellContrast > 0 && m_minLightCells > settings.maxCorrectionBits;
    const float minScreenedSide = static_cast<float>(kMinScreenedCellPixels * (m_maxGridSize + 2) *
                                                     kMinScreenedCellPixels * (m_maxGridSize + 2));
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
        if (screens && minSide >= minScreenedSide &&
            !lightCellInside(m_grayscaleImage, polygonCorners(quad), m_maxGridSize,
                             settings.minCellContrast, worker.samples)) {
            m_scratch->contourScreened[c] = 1;
            m_scratch->contourCandidates[c] = std::move(marker);
            return;
        }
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
            if (m_scratch->contourScreened[c])
                m_scratch->screenedCandidates.push_back(m_scratch->contourCandidates[c].get());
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
