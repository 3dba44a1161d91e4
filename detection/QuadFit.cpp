#include "detection/QuadFit.h"

#include <cmath>

namespace OpenCVVelmora {

namespace {

// The clean-up drops at most one vertex in two, so a split into more vertices than this
// leaves more than four.
constexpr int kMostSplitVertices = 9;

struct Slice {
    int start;
    int end;
};

// The index, as an offset from `from` (1 .. count - 1), of the first contour point farthest
// from point `from`, going round; its squared distance in `farthest`.
int farthestFrom(const cv::Point* points, int count, int from, double& farthest) {
    const cv::Point s = points[from];
    farthest = 0;
    int best = 0;
    auto visit = [&](int index, int offset) {
        const double dx = points[index].x - s.x;
        const double dy = points[index].y - s.y;
        const double d = dx * dx + dy * dy;
        if (d > farthest) {
            farthest = d;
            best = offset;
        }
    };
    for (int i = from + 1; i < count; ++i) visit(i, i - from);
    for (int i = 0; i < from; ++i) visit(i, i + count - from);
    return best;
}

// The point between the ends of `slice` (exclusive, going round) farthest from the line
// through them, first of equals; its distance times the ends' distance in `farthest`.
int farthestFromChord(const cv::Point* points, int count, Slice slice, double& farthest) {
    const cv::Point s = points[slice.start];
    const cv::Point e = points[slice.end];
    const double dx = e.x - s.x;
    const double dy = e.y - s.y;
    farthest = 0;
    int best = 0;
    auto visit = [&](int index) {
        const double d = std::fabs((points[index].y - s.y) * dx - (points[index].x - s.x) * dy);
        if (d > farthest) {
            farthest = d;
            best = index;
        }
    };
    if (slice.start < slice.end) {
        for (int i = slice.start + 1; i < slice.end; ++i) visit(i);
    } else {
        for (int i = slice.start + 1; i < count; ++i) visit(i);
        for (int i = 0; i < slice.end; ++i) visit(i);
    }
    return best;
}

}  // namespace

bool fourVertexPolygon(const std::vector<cv::Point>& contour, double epsilon,
                       std::array<cv::Point, 4>& quad) {
    const int count = static_cast<int>(contour.size());
    if (count == 0) return false;
    const cv::Point* points = contour.data();
    const double eps = epsilon * epsilon;

    // Two points nearly farthest apart: three rounds of "the farthest from the last one".
    int from = 0;
    int offset = 0;
    double farthest = 0;
    for (int round = 0; round < 3; ++round) {
        from = (from + offset) % count;
        offset = farthestFrom(points, count, from, farthest);
    }
    if (farthest <= eps) return false;  // one vertex

    // Split at the point farthest from the chord while it lies beyond the tolerance; vertices
    // come out in contour order. Every slice still waiting adds at least one.
    std::array<Slice, kMostSplitVertices + 2> stack;
    int top = 0;
    const int other = (from + offset) % count;
    stack[top++] = {other, from};
    stack[top++] = {from, other};
    std::array<cv::Point, kMostSplitVertices> split;
    int vertices = 0;
    while (top > 0) {
        const Slice slice = stack[--top];
        const int next = slice.start + 1 < count ? slice.start + 1 : 0;
        bool straight = true;
        int at = 0;
        if (next != slice.end) {
            const double dx = points[slice.end].x - points[slice.start].x;
            const double dy = points[slice.end].y - points[slice.start].y;
            double d = 0;
            at = farthestFromChord(points, count, slice, d);
            straight = d * d <= eps * (dx * dx + dy * dy);
        }
        if (straight) {
            if (vertices == kMostSplitVertices) return false;
            split[vertices++] = points[slice.start];
        } else {
            stack[top++] = {at, slice.end};
            stack[top++] = {slice.start, at};
        }
        if (vertices + top > kMostSplitVertices) return false;
    }
    if (vertices < 4) return false;

    // The clean-up: a vertex nearly on the line through its neighbours goes, unless that line
    // is level or upright or the path turns back there. In place and going round, as written.
    const int n = vertices;
    int remaining = n;
    int read = n - 1;
    auto take = [&] {
        const cv::Point p = split[read];
        if (++read >= n) read = 0;
        return p;
    };
    cv::Point start = take();
    int write = read;
    cv::Point pt = take();
    for (int i = 0; i < n && remaining > 2; ++i) {
        const cv::Point end = take();
        const double dx = end.x - start.x;
        const double dy = end.y - start.y;
        const double dist = std::fabs((pt.x - start.x) * dy - (pt.y - start.y) * dx);
        // In single precision, as the float contour gives it.
        const float turn = static_cast<float>(pt.x - start.x) * static_cast<float>(end.x - pt.x) +
                           static_cast<float>(pt.y - start.y) * static_cast<float>(end.y - pt.y);
        if (dist * dist <= 0.5 * eps * (dx * dx + dy * dy) && dx != 0 && dy != 0 && turn >= 0) {
            --remaining;
            split[write] = start = end;
            if (++write >= n) write = 0;
            pt = take();
            ++i;
            continue;
        }
        split[write] = start = pt;
        if (++write >= n) write = 0;
        pt = end;
    }
    if (remaining != 4) return false;
    for (int k = 0; k < 4; ++k) quad[k] = split[k];
    return true;
}

}  // namespace OpenCVVelmora
