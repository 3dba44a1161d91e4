/*
 * Turns outlines that gave no marker into boxes worth a second look, then thresholds and traces
 * again inside those boxes alone. The hole test sorts outlines by their winding; `nearMissBoxes`
 * takes boxes already sorted into unfitted, holes and outers, and its result is what
 * `traceNarrowWindow` expects: non-empty rectangles inside the searched image. Nothing is kept
 * between calls except buffers the caller owns.
 */
#include "detection/NearMissSearch.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "detection/MeanThreshold.h"

namespace OpenCVVelmora {

namespace {

// Whether `point` (full-size pixels) lies inside a marker of `found`, whose bounding boxes are
// `foundBoxes`.
bool onFound(cv::Point2f point, const MarkerDetector::MarkerList& found,
             const std::vector<cv::Rect>& foundBoxes) {
    for (size_t k = 0; k < found.size(); ++k) {
        // `foundBoxes` must run parallel to `found`. The cheap box test spares most polygon tests;
        // a point on the marker's edge counts as inside.
        if (foundBoxes[k].contains(cv::Point(point)) &&
            cv::pointPolygonTest(found[k]->points, point, false) >= 0) {
            return true;
        }
    }
    return false;
}

cv::Point2f fullSizeCentre(const cv::Rect& box, int scale) {
    // Halved as float so that odd sizes keep their half pixel: x 10, width 5, scale 2 gives 25.
    return cv::Point2f(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
                       static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height)) *
           static_cast<float>(scale);
}

}  // namespace

bool isHoleOutline(const std::vector<cv::Point>& outline) {
    const size_t n = outline.size();
    if (n < 3) return false;
    const size_t stride = std::max<size_t>(1, n / 48);
    // The last point the loop will visit, not the outline's last, so the sampled polygon closes on
    // itself: 200 points give stride 4 and start from index 196.
    const cv::Point* last = &outline[(n - 1) / stride * stride];
    long long twiceArea = 0;
    for (size_t i = 0; i < n; i += stride) {
        const cv::Point& p = outline[i];
        twiceArea += static_cast<long long>(last->x) * p.y - static_cast<long long>(p.x) * last->y;
        last = &p;
    }
    return twiceArea > 0;
}

void nearMissBoxes(const NearMissOutlines& outlines, int margin, float reach, cv::Size image,
                   int scale, const MarkerDetector::MarkerList& found,
                   std::vector<cv::Rect>& foundBoxes, std::vector<cv::Rect>& boxes) {
    boxes.clear();
    foundBoxes.clear();
    for (const auto& marker : found) foundBoxes.push_back(cv::boundingRect(marker->points));
    const cv::Rect frame(cv::Point(), image);
    for (const cv::Rect& outline : outlines.unfitted) {
        if (onFound(fullSizeCentre(outline, scale), found, foundBoxes)) continue;
        const cv::Rect box = cv::Rect(outline.x - margin, outline.y - margin,
                                      outline.width + 2 * margin, outline.height + 2 * margin) &
                             frame;
        if (!box.empty()) boxes.push_back(box);
    }
    // Merging starts here, so the unfitted outlines' boxes stay as they are.
    const size_t first = boxes.size();
    for (const cv::Rect& hole : outlines.holes) {
        // A hole inside a marker found is one of its cells.
        if (onFound(fullSizeCentre(hole, scale), found, foundBoxes)) continue;
        const cv::Point centre(hole.x + hole.width / 2, hole.y + hole.height / 2);
        const cv::Rect* around = nullptr;
        for (const cv::Rect& outer : outlines.outers) {
            if (outer.contains(centre) && (!around || outer.area() < around->area()))
                around = &outer;
        }
        if (!around) continue;
        // Rounded up before the cut: reach 2 around a 10 x 6 hole asks for 50 x 30.
        const int dx = static_cast<int>(std::ceil(reach * static_cast<float>(hole.width)));
        const int dy = static_cast<int>(std::ceil(reach * static_cast<float>(hole.height)));
        const cv::Rect box =
            cv::Rect(hole.x - dx, hole.y - dy, hole.width + 2 * dx, hole.height + 2 * dy) & *around;
        if (!box.empty()) boxes.push_back(box);
    }
    // The cells of one marker give overlapping boxes: one box for them where that is no larger.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = first; i < boxes.size(); ++i) {
            for (size_t j = i + 1; j < boxes.size();) {
                // Two 10 x 10 boxes 5 apart in x merge (150 <= 200); 5 apart in both x and y they
                // stay separate (225 > 200).
                const cv::Rect both = boxes[i] | boxes[j];
                if ((boxes[i] & boxes[j]).empty() ||
                    both.area() > boxes[i].area() + boxes[j].area()) {
                    ++j;
                    continue;
                }
                boxes[i] = both;
                // `j` stays put, as the next box moves into its place. A grown box may now overlap
                // one already passed over, hence another round.
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
        }
    }
}

void traceNarrowWindow(const cv::Mat& grey, const std::vector<cv::Rect>& boxes, int blockSize,
                       int offset, long long minPoints, ContourTracer::Contours& contours,
                       NearMissScratch& scratch) {
    // One image of the frame's size for every box, so that no box allocates its own.
    scratch.threshold.create(grey.size(), CV_8UC1);
    size_t kept = 0;
    for (const cv::Rect& box : boxes) {
        cv::Mat view = scratch.threshold(box);
        // `view` already has the box's size and type, so the result lands in the shared image.
        // Windows at the box's edge repeat its border pixels and ignore those beyond.
        meanThresholdInverted(grey(box), blockSize, offset, view);
        scratch.tracer.trace(view, scratch.traced, minPoints, box.tl());
        for (const auto& contour : scratch.traced) {
            if (kept == contours.size()) contours.emplace_back();
            // Copied before the next box reuses `traced`; assigning keeps the capacity of vectors
            // from earlier calls.
            contours[kept++].assign(contour.begin(), contour.end());
        }
    }
    contours.resize(kept);
}

}  // namespace OpenCVVelmora
