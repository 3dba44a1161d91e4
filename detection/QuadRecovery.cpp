#include "detection/QuadRecovery.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace OpenCVVelmora {

namespace {

// Of its length, how far the outline must follow each side of a recovered quadrilateral, and
// its whole perimeter: a spur or a notch may take a side's middle, not most of the outline.
constexpr float kSideSupport = 0.6f;
constexpr float kQuadSupport = 0.85f;
// Of its bounding box, how much an outline must enclose: a marker with a notch or a joined
// neighbour still fills about half of it, the long and winding outlines of clutter do not.
constexpr double kMinFill = 0.4;
// Hull sizes tried: the marker's four corners and up to two vertices of a spur outside them.
constexpr size_t kMaxHull = 6;

float cross(cv::Point2f o, cv::Point2f a, cv::Point2f b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Length, measured along the chord, of the part of a polygon edge that lies within `distance`
// of the chord's line, given the signed distances `sp`, `sq` of its ends from that line and its
// length `along` the chord: the distance changes linearly along the edge, so that part is one
// interval of it.
float edgeSupport(float sp, float sq, float along, float distance) {
    // Most edges lie wholly on the line or wholly off it.
    const bool pNear = std::abs(sp) <= distance;
    const bool qNear = std::abs(sq) <= distance;
    if (pNear && qNear) return std::abs(along);
    if (!pNear && !qNear && (sp > 0) == (sq > 0)) return 0;
    const float t1 = (-distance - sp) / (sq - sp);
    const float t2 = (distance - sp) / (sq - sp);
    const float from = std::max(0.0f, std::min(t1, t2));
    const float to = std::min(1.0f, std::max(t1, t2));
    return to > from ? std::abs(along) * (to - from) : 0;
}

// Indices into `points` (at most 12) of their convex hull's vertices, ascending, so in the
// points' order when they are a simple polygon's vertices; collinear points left out.
void convexHullIndices(const std::vector<cv::Point2f>& points, std::vector<size_t>& hull) {
    const size_t n = points.size();
    std::array<size_t, 12> order{};
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n),
              [&](size_t a, size_t b) {
                  return points[a].x < points[b].x ||
                         (points[a].x == points[b].x && points[a].y < points[b].y);
              });
    // Monotone chain: the lower hull left to right, then the upper one back.
    std::array<size_t, 24> chain{};
    size_t k = 0;
    const auto keep = [&](size_t next, size_t floor) {
        while (k >= floor && cross(points[chain[k - 2]], points[chain[k - 1]], points[next]) <= 0) {
            --k;
        }
        chain[k++] = next;
    };
    for (size_t i = 0; i < n; ++i) keep(order[i], 2);
    const size_t lower = k + 1;
    for (size_t i = n - 1; i-- > 0;) keep(order[i], lower);
    hull.assign(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(k - 1));
    std::sort(hull.begin(), hull.end());
}

}  // namespace

JoinedQuad recoverJoinedQuad(const std::vector<cv::Point>& contour, float tolerance, float distance,
                             float minSide, const cv::Mat& grey, int reduction,
                             std::array<cv::Point2f, 4>& corners, QuadRecoveryScratch& scratch) {
    // Most outlines that are no quadrilateral are clutter: only the outer border of a dark
    // region that fills much of its box is fitted with a polygon, which costs more than all
    // the rest.
    if (contour.size() < 3) return JoinedQuad::none;
    // The area and the box from every few points (about 48): enough to tell a compact outline
    // from a winding one.
    const size_t n = contour.size();
    const size_t stride = std::max<size_t>(1, n / 48);
    const cv::Point* last = &contour[(n - 1) / stride * stride];
    int left = last->x;
    int right = left;
    int top = last->y;
    int bottom = top;
    long long twiceArea = 0;
    for (size_t i = 0; i < n; i += stride) {
        const cv::Point& p = contour[i];
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        twiceArea += static_cast<long long>(last->x) * p.y - static_cast<long long>(p.x) * last->y;
        last = &p;
    }
    // Outer borders run with a negative signed area (y down), holes with a positive one.
    const double box = static_cast<double>(right - left + 1) * (bottom - top + 1);
    if (twiceArea >= 0 || -0.5 * static_cast<double>(twiceArea) < kMinFill * box)
        return JoinedQuad::none;
    // Fitted to every other point (of a long outline, to about 128), at a fraction of the
    // cost: the corners need only lie near a vertex, the edge fit places them on the whole
    // outline.
    scratch.thinned.clear();
    const size_t step = std::max<size_t>(2, n / 128);
    for (size_t i = 0; i < n; i += step) scratch.thinned.push_back(contour[i]);
    cv::approxPolyDP(scratch.thinned, scratch.vertices, tolerance, true);
    const size_t m = scratch.vertices.size();
    if (m < 5 || m > 12) return JoinedQuad::none;
    std::vector<cv::Point2f>& polygon = scratch.polygon;
    polygon.assign(scratch.vertices.begin(), scratch.vertices.end());

    // The marker's corners are the outermost vertices: a notch through the ring lies inside
    // them, a neighbour joined at a corner or a side mostly so.
    std::vector<size_t>& hull = scratch.hull;
    convexHullIndices(polygon, hull);
    const size_t h = hull.size();
    if (h < 4 || h > kMaxHull) return JoinedQuad::none;

    // How far the outline runs along the chord from vertex a to vertex b, going forward through
    // the vertices in between; each chord measured once, -1 until then.
    std::array<float, kMaxHull * kMaxHull> measured;
    measured.fill(-1);
    std::array<size_t, 12> hullRank{};
    for (size_t i = 0; i < h; ++i) hullRank[hull[i]] = i;
    const auto chordSupport = [&](size_t a, size_t b, float length) {
        float& support = measured[hullRank[a] * kMaxHull + hullRank[b]];
        if (support >= 0) return support;
        const cv::Point2f along = (polygon[b] - polygon[a]) / length;
        const cv::Point2f normal(-along.y, along.x);
        support = 0;
        float sp = 0;
        for (size_t i = a; i != b; i = (i + 1) % m) {
            const size_t next = (i + 1) % m;
            const float sq = normal.dot(polygon[next] - polygon[a]);
            support += edgeSupport(sp, sq, along.dot(polygon[next] - polygon[i]), distance);
            sp = sq;
        }
        return support;
    };

    // Of the choices of four hull vertices, the one whose sides the outline follows furthest,
    // each side long enough and followed for most of its length.
    std::array<size_t, 4> best{};
    float bestSupport = 0;
    for (unsigned choice = 0; choice < (1u << h); ++choice) {
        if (__builtin_popcount(choice) != 4) continue;
        std::array<size_t, 4> v{};
        size_t count = 0;
        for (size_t i = 0; i < h; ++i) {
            if (choice & (1u << i)) v[count++] = hull[i];
        }
        float total = 0;
        float perimeter = 0;
        bool sides = true;
        for (size_t k = 0; k < 4 && sides; ++k) {
            const size_t a = v[k];
            const size_t b = v[(k + 1) % 4];
            const float length = static_cast<float>(cv::norm(polygon[b] - polygon[a]));
            const float along = length >= minSide ? chordSupport(a, b, length) : 0;
            sides = length >= minSide && along >= kSideSupport * length;
            total += along;
            perimeter += length;
        }
        if (!sides || total < kQuadSupport * perimeter || total <= bestSupport) continue;
        best = v;
        bestSupport = total;
    }
    if (bestSupport <= 0) return JoinedQuad::none;

    // The polygon's vertices are contour points, in contour order.
    std::array<size_t, 4> index{};
    std::array<cv::Point2f, 4> quad;
    for (size_t k = 0; k < 4; ++k) {
        quad[k] = polygon[best[k]];
        const cv::Point v(static_cast<int>(quad[k].x), static_cast<int>(quad[k].y));
        const auto it = std::find(contour.begin(), contour.end(), v);
        if (it == contour.end()) return JoinedQuad::none;
        index[k] = static_cast<size_t>(it - contour.begin());
    }
    const cv::Point2f centre = 0.25f * (quad[0] + quad[1] + quad[2] + quad[3]);

    // Each side's points: the outline's near its chord, away from its corners; the detour is
    // left out.
    float meanSide = 0;
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f a = quad[k];
        const float length = static_cast<float>(cv::norm(quad[(k + 1) % 4] - a));
        meanSide += 0.25f * length;
        const cv::Point2f along = (quad[(k + 1) % 4] - a) / length;
        const cv::Point2f normal(-along.y, along.x);
        const float trim = length / 6;
        std::vector<cv::Point2f>& points = scratch.sides[k];
        points.clear();
        const size_t count = (index[(k + 1) % 4] + n - index[k]) % n;
        for (size_t i = 0; i <= count; ++i) {
            const cv::Point2f p(contour[(index[k] + i) % n]);
            const float t = along.dot(p - a);
            if (t >= trim && t <= length - trim && std::abs(normal.dot(p - a)) <= distance) {
                points.push_back(p);
            }
        }
        if (points.size() < 3) return JoinedQuad::unfitted;
    }
    // Lines through the outline's points first: most choices in clutter fail there already,
    // before the grey image is sampled.
    const float stray = 0.1f * meanSide + 2;
    const auto fit = [&](const cv::Mat& image) {
        std::array<cv::Vec3f, 4> lines;
        for (size_t k = 0; k < 4; ++k) {
            if (!fitEdgeLine(scratch.sides[k], centre, image, reduction, lines[k],
                             scratch.edgeFit)) {
                return false;
            }
        }
        if (!cornersOfLines(lines, corners)) return false;
        for (size_t k = 0; k < 4; ++k) {
            if (cv::norm(corners[k] - quad[k]) > stray) return false;
        }
        return true;
    };
    if (!fit(cv::Mat()) || !fit(grey)) return JoinedQuad::unfitted;
    // Clockwise on screen (y down).
    if (cross(corners[0], corners[1], corners[2]) < 0) std::swap(corners[1], corners[3]);
    return JoinedQuad::found;
}

}  // namespace OpenCVVelmora
