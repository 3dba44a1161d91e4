#include "detection/EdgeFit.h"

#include "detection/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

constexpr int kSteps = 8;  // samples at -4, -3, .. 4 steps across an edge

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_EDGE_AVX2 1

// Byte `shift` / 8 of each 32-bit lane, as a float.
__attribute__((target("avx2"))) inline __m256 channel(__m256i word, int shift) {
    return _mm256_cvtepi32_ps(
        _mm256_and_si256(_mm256_srli_epi32(word, shift), _mm256_set1_epi32(0xFF)));
}

// The first eight samples of `sampleAcross` at once: each lane the operations of sampleGrey on
// its point, in the same order (no fused multiply-adds), so the same bits. False when one lies
// outside the pixel centres.
__attribute__((target("avx2"))) bool sampleEightAcross(const cv::Mat& grey, cv::Point2f onLine,
                                                       cv::Point2f normal, float step,
                                                       float* values) {
    const __m256 offset = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_setr_epi32(-4, -3, -2, -1, 0, 1, 2, 3)), _mm256_set1_ps(step));
    const __m256 qx =
        _mm256_add_ps(_mm256_set1_ps(onLine.x), _mm256_mul_ps(_mm256_set1_ps(normal.x), offset));
    const __m256 qy =
        _mm256_add_ps(_mm256_set1_ps(onLine.y), _mm256_mul_ps(_mm256_set1_ps(normal.y), offset));
    const __m256 fxFloor = _mm256_floor_ps(qx);
    const __m256 fyFloor = _mm256_floor_ps(qy);
    const __m256i x = _mm256_cvttps_epi32(fxFloor);
    const __m256i y = _mm256_cvttps_epi32(fyFloor);
    // Inside: 0 <= x < cols - 1 and 0 <= y < rows - 1 (the conversion gives INT_MIN for NaN
    // and for values beyond int, which fails the first test, as static_cast does).
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x, minusOne), _mm256_cmpgt_epi32(y, minusOne)),
        _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(grey.cols - 1), x),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(grey.rows - 1), y)));
    if (_mm256_movemask_epi8(inside) != -1) return false;
    const __m256 fx = _mm256_sub_ps(qx, _mm256_cvtepi32_ps(x));
    const __m256 fy = _mm256_sub_ps(qy, _mm256_cvtepi32_ps(y));
    // Pixels (x, y) and (x + 1, y) are the low two bytes of the word at row y, column x;
    // (x, y + 1) and (x + 1, y + 1) the high two of the word two bytes before column x of row
    // y + 1. Both words lie within the image: row y + 1 follows row y.
    const auto* base = reinterpret_cast<const int*>(grey.data);
    const __m256i at = _mm256_add_epi32(
        _mm256_mullo_epi32(y, _mm256_set1_epi32(static_cast<int>(grey.step[0]))), x);
    const __m256i upper = _mm256_i32gather_epi32(base, at, 1);
    const __m256i lower = _mm256_i32gather_epi32(
        base, _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(grey.step[0]) - 2)), 1);
    const __m256 one = _mm256_set1_ps(1);
    const __m256 gx = _mm256_sub_ps(one, fx);
    const __m256 gy = _mm256_sub_ps(one, fy);
    const __m256 top =
        _mm256_add_ps(_mm256_mul_ps(gx, channel(upper, 0)), _mm256_mul_ps(fx, channel(upper, 8)));
    const __m256 bottom =
        _mm256_add_ps(_mm256_mul_ps(gx, channel(lower, 16)), _mm256_mul_ps(fx, channel(lower, 24)));
    _mm256_storeu_ps(values, _mm256_add_ps(_mm256_mul_ps(gy, top), _mm256_mul_ps(fy, bottom)));
    return true;
}
#endif

// The grey values at -4 .. 4 `step`s along `normal` from `onLine`; false when one lies outside
// the image's pixel centres.
bool sampleAcross(const cv::Mat& grey, cv::Point2f onLine, cv::Point2f normal, float step,
                  std::array<float, kSteps + 1>& values) {
    int s = 0;
#if defined(VELMORA_EDGE_AVX2)
    if (hasAvx2()) {
        if (!sampleEightAcross(grey, onLine, normal, step, values.data())) return false;
        s = kSteps;
    }
#endif
    for (; s <= kSteps; ++s) {
        const float offset = static_cast<float>(s - kSteps / 2) * step;
        if (!sampleGrey(grey, onLine + normal * offset, values[static_cast<size_t>(s)]))
            return false;
    }
    return true;
}

}  // namespace

bool fitQuadEdges(const std::vector<cv::Point>& contour, const std::vector<cv::Point2f>& polygon,
                  const cv::Mat& grey, int reduction, std::array<cv::Point2f, 4>& corners,
                  EdgeFitScratch& scratch) {
    if (polygon.size() != 4) return false;
    // The polygon's vertices are contour points, one per corner, in contour order.
    const size_t n = contour.size();
    std::array<size_t, 4> vertex{};
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point v(static_cast<int>(polygon[k].x), static_cast<int>(polygon[k].y));
        const auto it = std::find(contour.begin(), contour.end(), v);
        if (it == contour.end()) return false;
        vertex[k] = static_cast<size_t>(it - contour.begin());
    }
    cv::Point2f centre(0, 0);
    for (const cv::Point2f& v : polygon) centre += v;
    centre *= 0.25f;

    // Side k runs from vertex k to vertex k + 1; its middle, away from the rounded corners, is
    // fitted with a line, then moved onto the grey image's dark-to-light step across it.
    std::array<cv::Vec3f, 4> lines;  // a x + b y = c, (a, b) the outward unit normal
    std::vector<cv::Point2f>& sidePoints = scratch.sidePoints;
    for (size_t k = 0; k < 4; ++k) {
        const size_t from = vertex[k];
        const size_t length = (vertex[(k + 1) % 4] + n - from) % n;
        const size_t trim = length / 6;
        if (length < 2 * trim + 3) return false;
        sidePoints.clear();
        for (size_t i = from + trim; i <= from + length - trim; ++i) {
            sidePoints.emplace_back(contour[i % n]);
        }
        if (!fitEdgeLine(sidePoints, centre, grey, reduction, lines[k], scratch)) return false;
    }
    if (!cornersOfLines(lines, corners)) return false;
    // A corner the outline does not pass near means a side is not straight: keep the polygon.
    // The outline, not the polygon's vertex, is the measure: where a dark neighbour joins the
    // outline at a corner, the vertex follows the spur while the sides still meet at the corner.
    const double tolerance = 0.1 * static_cast<double>(n) / 4 + 2;
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f& corner = corners[k];
        // Near its vertex, a contour point, is near the outline: the whole outline is scanned
        // only for the few corners that are not.
        if (cv::norm(corner - polygon[k]) <= tolerance) continue;
        double nearest = std::numeric_limits<double>::max();
        for (const cv::Point& p : contour) {
            const double dx = p.x - corner.x;
            const double dy = p.y - corner.y;
            nearest = std::min(nearest, dx * dx + dy * dy);
        }
        if (nearest > tolerance * tolerance) return false;
    }
    return true;
}

bool fitEdgeLine(const std::vector<cv::Point2f>& sidePoints, cv::Point2f inside,
                 const cv::Mat& grey, int reduction, cv::Vec3f& line, EdgeFitScratch& scratch) {
    if (!fitSideLine(sidePoints, inside, line)) return false;
    if (grey.empty()) return true;
    // An outline traced on a reduced image may lie a few pixels off: a coarse look first, then
    // the fine one around it.
    if (reduction > 1) moveOntoEdge(grey, line, sidePoints, 0.5f * reduction, scratch.edgePoints);
    moveOntoEdge(grey, line, sidePoints, 0.5f, scratch.edgePoints);
    return true;
}

bool cornersOfLines(const std::array<cv::Vec3f, 4>& lines, std::array<cv::Point2f, 4>& corners) {
    // Corner k is where side k - 1 meets side k.
    for (size_t k = 0; k < 4; ++k) {
        const cv::Vec3f& a = lines[(k + 3) % 4];
        const cv::Vec3f& b = lines[k];
        const float det = a[0] * b[1] - a[1] * b[0];
        if (std::abs(det) < 1e-3f) return false;
        corners[k] =
            cv::Point2f((a[2] * b[1] - a[1] * b[2]) / det, (a[0] * b[2] - a[2] * b[0]) / det);
    }
    return true;
}

bool fitSideLine(const std::vector<cv::Point2f>& points, cv::Point2f inside, cv::Vec3f& line) {
    // Total least squares: the line through the centroid along the points' principal axis.
    if (points.size() < 2) return false;
    double mx = 0;
    double my = 0;
    for (const cv::Point2f& p : points) {
        mx += p.x;
        my += p.y;
    }
    const double count = static_cast<double>(points.size());
    mx /= count;
    my /= count;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;
    for (const cv::Point2f& p : points) {
        const double dx = p.x - mx;
        const double dy = p.y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    if (sxx + syy <= 0) return false;
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    cv::Point2f normal(static_cast<float>(-std::sin(angle)), static_cast<float>(std::cos(angle)));
    const cv::Point2f onLine(static_cast<float>(mx), static_cast<float>(my));
    if (normal.dot(onLine - inside) < 0) normal = -normal;
    line = cv::Vec3f(normal.x, normal.y, normal.dot(onLine));
    return true;
}

void moveOntoEdge(const cv::Mat& grey, cv::Vec3f& line, const std::vector<cv::Point2f>& sidePoints,
                  float step, std::vector<cv::Point2f>& edgePoints) {
    // Along the normal through each boundary point, the edge lies at the centroid of the rising
    // grey steps within four steps, each weighted by its square: sensor noise rises a little
    // all along the flat grey either side, and with plain weights pulled the edge towards the
    // middle of the samples, where the line started. A side with too few clear steps keeps its
    // line.
    const cv::Point2f normal(line[0], line[1]);
    constexpr float kMinContrast = 8;  // grey levels across the edge
    // Noise moves each point. Eight fix a short side; a long one gets up to sixteen, one per
    // four boundary points, which steady a still marker's pose about a fifth more, while the
    // many short outlines of clutter cost no more samples.
    const size_t count = std::clamp<size_t>(sidePoints.size() / 4, 8, 16);
    const size_t stride = std::max<size_t>(1, sidePoints.size() / count);
    edgePoints.clear();
    std::array<float, kSteps + 1> values;
    for (size_t i = 0; i < sidePoints.size(); i += stride) {
        const cv::Point2f& p = sidePoints[i];
        const cv::Point2f onLine = p - normal * (normal.dot(p) - line[2]);
        if (!sampleAcross(grey, onLine, normal, step, values)) continue;
        float weight = 0;
        float moment = 0;
        float contrast = 0;
        for (int s = 1; s <= kSteps; ++s) {
            const float value = values[static_cast<size_t>(s)];
            const float previous = values[static_cast<size_t>(s - 1)];
            if (value > previous) {
                const float offset = static_cast<float>(s - kSteps / 2) * step;
                const float rise = (value - previous) * (value - previous);
                contrast += value - previous;
                weight += rise;
                moment += rise * (offset - step / 2);
            }
        }
        if (contrast >= kMinContrast) edgePoints.push_back(onLine + normal * (moment / weight));
    }
    if (edgePoints.size() < 3) return;
    cv::Vec3f moved;
    const cv::Point2f farInside = edgePoints[0] - normal * 1000.0f;
    if (fitSideLine(edgePoints, farInside, moved)) line = moved;
}

}  // namespace OpenCVVelmora
