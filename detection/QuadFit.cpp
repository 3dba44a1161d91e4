#include "detection/QuadFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// The clean-up drops at most one vertex in two, so a split into more vertices than this
// leaves more than four.
constexpr int kMostSplitVertices = 9;

struct Slice {
    int start;
    int end;
};

// The first index of [begin, end) whose value beats `farthest` and every value before it, and
// that value, in `best` and `farthest`; `best` reports index + `base`. The value is the squared
// distance from `origin` or, with `chord` (the direction of a line through `origin`), the
// distance from that line times the chord's length, as the scalar loops below compute it.
struct Scan {
    cv::Point origin;
    bool chord;
    cv::Point direction;
};

void scanScalar(const cv::Point* points, int begin, int end, int base, const Scan& scan,
                double& farthest, int& best) {
    const cv::Point s = scan.origin;
    const double dx = scan.direction.x;
    const double dy = scan.direction.y;
    for (int i = begin; i < end; ++i) {
        const double px = points[i].x - s.x;
        const double py = points[i].y - s.y;
        const double d = scan.chord ? std::fabs(py * dx - px * dy) : px * px + py * py;
        if (d > farthest) {
            farthest = d;
            best = i + base;
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_QUAD_AVX2 1

bool hasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Whether every coordinate difference within the contour fits in 16 bits, so that the vector
// loops' products and their sums (at most 2 * 32767^2) are exact in 32.
__attribute__((target("avx2"))) bool smallSpread(const cv::Point* points, int count) {
    __m256i lo = _mm256_set1_epi32(std::numeric_limits<int>::max());
    __m256i hi = _mm256_set1_epi32(std::numeric_limits<int>::min());
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + i));
        lo = _mm256_min_epi32(lo, v);
        hi = _mm256_max_epi32(hi, v);
    }
    alignas(32) std::array<int, 8> l;
    alignas(32) std::array<int, 8> h;
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.data()), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h.data()), hi);
    cv::Point low(l[0], l[1]);
    cv::Point high(h[0], h[1]);
    for (int k = 2; k < 8; k += 2) {
        low = cv::Point(std::min(low.x, l[k]), std::min(low.y, l[k + 1]));
        high = cv::Point(std::max(high.x, h[k]), std::max(high.y, h[k + 1]));
    }
    for (; i < count; ++i) {
        low = cv::Point(std::min(low.x, points[i].x), std::min(low.y, points[i].y));
        high = cv::Point(std::max(high.x, points[i].x), std::max(high.y, points[i].y));
    }
    const auto spread = [](int a, int b) { return static_cast<long long>(b) - a; };
    return spread(low.x, high.x) <= 32767 && spread(low.y, high.y) <= 32767;
}

// Eight points at a time, as 16-bit differences whose products add in one multiply-add; each
// lane keeps its own first largest value, and of the lanes that share the largest the one that
// met it at the smallest index wins, so the answer is the scalar loop's. The last group's lanes
// past `end` count as zero, which never wins: `points` must be readable up to end + 7.
__attribute__((target("avx2"))) void scanAvx2(const cv::Point* points, int begin, int end, int base,
                                              const Scan& scan, double& farthest, int& best) {
    const cv::Point s = scan.origin;
    const __m256i origin = _mm256_setr_epi32(s.x, s.y, s.x, s.y, s.x, s.y, s.x, s.y);
    // (-dy, dx) as 16-bit pairs: x * -dy + y * dx, the cross product.
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(
        (static_cast<unsigned>(static_cast<std::uint16_t>(scan.direction.x)) << 16) |
        static_cast<std::uint16_t>(-scan.direction.y)));
    // The packs interleave the two loads' points as 0, 1, 4, 5 | 2, 3, 6, 7.
    __m256i index =
        _mm256_add_epi32(_mm256_set1_epi32(begin), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256i stop = _mm256_set1_epi32(end);
    const int before = static_cast<int>(farthest);
    __m256i largest = _mm256_set1_epi32(before);
    __m256i at = _mm256_set1_epi32(best - base);
    for (int i = begin; i < end; i += 8) {
        const __m256i a = _mm256_sub_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + i)), origin);
        const __m256i b = _mm256_sub_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + i + 4)), origin);
        const __m256i d = _mm256_packs_epi32(a, b);
        const __m256i v = _mm256_and_si256(
            scan.chord ? _mm256_abs_epi32(_mm256_madd_epi16(d, weights)) : _mm256_madd_epi16(d, d),
            _mm256_cmpgt_epi32(stop, index));
        const __m256i larger = _mm256_cmpgt_epi32(v, largest);
        largest = _mm256_max_epi32(largest, v);
        at = _mm256_blendv_epi8(at, index, larger);
        index = _mm256_add_epi32(index, _mm256_set1_epi32(8));
    }
    alignas(32) std::array<int, 8> values;
    alignas(32) std::array<int, 8> indices;
    _mm256_store_si256(reinterpret_cast<__m256i*>(values.data()), largest);
    _mm256_store_si256(reinterpret_cast<__m256i*>(indices.data()), at);
    int top = before;
    for (int k = 0; k < 8; ++k) top = std::max(top, values[k]);
    if (top > before) {
        int first = std::numeric_limits<int>::max();
        for (int k = 0; k < 8; ++k)
            if (values[k] == top) first = std::min(first, indices[k]);
        farthest = top;
        best = first + base;
    }
}
#endif

// The contour's points, and where the vector loops may run, the contour twice over (and eight
// more points), so that a stretch going round past the end is one run.
struct Scanner {
    const cv::Point* points;
    int count;
    const cv::Point* ring;  // null: the scalar loops
};

// The index, as an offset from `from` (1 .. count - 1), of the first contour point farthest
// from point `from`, going round; its squared distance in `farthest`.
int farthestFrom(const Scanner& scanner, int from, double& farthest) {
    const Scan scan{scanner.points[from], false, {}};
    const int count = scanner.count;
    farthest = 0;
    int best = 0;
#if defined(VELMORA_QUAD_AVX2)
    if (scanner.ring) {
        if (count > 1) scanAvx2(scanner.ring, from + 1, from + count, -from, scan, farthest, best);
        return best;
    }
#endif
    scanScalar(scanner.points, from + 1, count, -from, scan, farthest, best);
    scanScalar(scanner.points, 0, from, count - from, scan, farthest, best);
    return best;
}

// The point between the ends of `slice` (exclusive, going round) farthest from the line
// through them, first of equals; its distance times the ends' distance in `farthest`.
int farthestFromChord(const Scanner& scanner, Slice slice, double& farthest) {
    const cv::Point s = scanner.points[slice.start];
    const Scan scan{s, true, scanner.points[slice.end] - s};
    const int count = scanner.count;
    farthest = 0;
    int best = 0;
#if defined(VELMORA_QUAD_AVX2)
    if (scanner.ring) {
        const int end = slice.start < slice.end ? slice.end : slice.end + count;
        scanAvx2(scanner.ring, slice.start + 1, end, 0, scan, farthest, best);
        return best < count ? best : best - count;
    }
#endif
    if (slice.start < slice.end) {
        scanScalar(scanner.points, slice.start + 1, slice.end, 0, scan, farthest, best);
    } else {
        scanScalar(scanner.points, slice.start + 1, count, 0, scan, farthest, best);
        scanScalar(scanner.points, 0, slice.end, 0, scan, farthest, best);
    }
    return best;
}

}  // namespace

bool fourVertexPolygon(const std::vector<cv::Point>& contour, double epsilon,
                       std::array<cv::Point, 4>& quad, std::vector<cv::Point>& scratch) {
    const int count = static_cast<int>(contour.size());
    if (count == 0) return false;
    const cv::Point* points = contour.data();
    Scanner scanner{points, count, nullptr};
#if defined(VELMORA_QUAD_AVX2)
    if (hasAvx2() && smallSpread(points, count)) {
        const size_t n = contour.size();
        if (scratch.size() < 2 * n + 8) scratch.resize(2 * n + 8);
        std::copy(contour.begin(), contour.end(), scratch.begin());
        std::copy(contour.begin(), contour.end(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
        scanner.ring = scratch.data();
    }
#else
    (void)scratch;
#endif
    const double eps = epsilon * epsilon;

    // Two points nearly farthest apart: three rounds of "the farthest from the last one".
    int from = 0;
    int offset = 0;
    double farthest = 0;
    for (int round = 0; round < 3; ++round) {
        from = (from + offset) % count;
        offset = farthestFrom(scanner, from, farthest);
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
            at = farthestFromChord(scanner, slice, d);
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
