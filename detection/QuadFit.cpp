#include "detection/QuadFit.h"

#include "detection/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// The clean-up drops at most one vertex in two, so a split into more than twice the vertices
// wanted, and one more, leaves too many.
constexpr int kMostSplitVertices = 2 * kMostFewVertices + 1;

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

// Lays the contour out twice over in `ring` (room for 2 count + 8 points) as 16-bit offsets
// from its first point, x and y, and tells whether every coordinate difference within it fits
// in 16 bits: then so do those offsets and their differences, and the vector loops' products
// and their sums (at most 2 * 32767^2) are exact in 32 bits.
__attribute__((target("avx2"))) bool ringOfSmallSpread(const cv::Point* points, int count,
                                                       std::int16_t* ring) {
    const cv::Point first = points[0];
    const __m256i origin =
        _mm256_setr_epi32(first.x, first.y, first.x, first.y, first.x, first.y, first.x, first.y);
    __m256i lo = _mm256_set1_epi32(std::numeric_limits<int>::max());
    __m256i hi = _mm256_set1_epi32(std::numeric_limits<int>::min());
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + i + 4));
        lo = _mm256_min_epi32(lo, _mm256_min_epi32(a, b));
        hi = _mm256_max_epi32(hi, _mm256_max_epi32(a, b));
        // The pack takes points 0, 1, 4, 5 | 2, 3, 6, 7; 0xD8 puts them in order.
        const __m256i offsets = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_sub_epi32(a, origin), _mm256_sub_epi32(b, origin)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ring + 2 * i), offsets);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ring + 2 * (count + i)), offsets);
    }
    alignas(32) std::array<int, 8> l;
    alignas(32) std::array<int, 8> h;
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.data()), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h.data()), hi);
    cv::Point low = first;
    cv::Point high = first;
    for (int k = 0; k < 8 && i > 0; k += 2) {
        low = cv::Point(std::min(low.x, l[k]), std::min(low.y, l[k + 1]));
        high = cv::Point(std::max(high.x, h[k]), std::max(high.y, h[k + 1]));
    }
    for (; i < count; ++i) {
        const cv::Point p = points[i];
        low = cv::Point(std::min(low.x, p.x), std::min(low.y, p.y));
        high = cv::Point(std::max(high.x, p.x), std::max(high.y, p.y));
        // Wrapped when the spread is too large, and then not used.
        for (const int at : {2 * i, 2 * (count + i)}) {
            ring[at] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.x - first.x));
            ring[at + 1] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.y - first.y));
        }
    }
    const auto spread = [](int a, int b) { return static_cast<long long>(b) - a; };
    return spread(low.x, high.x) <= 32767 && spread(low.y, high.y) <= 32767;
}

// Two 16-bit values as one 32-bit lane, `low` first.
inline int pair16(int low, int high) {
    return static_cast<int>((static_cast<unsigned>(static_cast<std::uint16_t>(high)) << 16) |
                            static_cast<std::uint16_t>(low));
}

// The largest (or with kMin, the smallest) of the eight lanes of `v`.
template <bool kMin>
__attribute__((target("avx2"))) inline __m128i combine(__m128i u, __m128i v) {
    return kMin ? _mm_min_epi32(u, v) : _mm_max_epi32(u, v);
}

template <bool kMin>
__attribute__((target("avx2"))) inline int horizontal(__m256i v) {
    __m128i r = combine<kMin>(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    r = combine<kMin>(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 3, 2)));
    r = combine<kMin>(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(r);
}

// A scan's first largest value and where it lies; 0 and 0 for none above zero.
struct Farthest {
    int value;
    int index;
};

// Eight points at a time from the ring of offsets, their differences from the origin's into
// one multiply-add; each lane keeps its own first largest value, and of the lanes that share
// the largest the one that met it at the smallest index wins, so the answer is the scalar
// loop's. The last group's lanes past `end` count as zero, which never wins: the ring must be
// readable up to end + 7. `first` is the contour point the offsets are taken from.
template <bool kChord>
__attribute__((target("avx2"))) Farthest scanAvx2(const std::int16_t* ring, cv::Point first,
                                                  int begin, int end, int base, const Scan& scan) {
    const __m256i origin =
        _mm256_set1_epi32(pair16(scan.origin.x - first.x, scan.origin.y - first.y));
    // (-dy, dx): x * -dy + y * dx, the cross product.
    const __m256i weights = _mm256_set1_epi32(pair16(-scan.direction.y, scan.direction.x));
    __m256i index =
        _mm256_add_epi32(_mm256_set1_epi32(begin), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i largest = _mm256_setzero_si256();
    __m256i at = _mm256_setzero_si256();
    for (int i = begin; i < end; i += 8) {
        const __m256i d = _mm256_sub_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + 2 * i)), origin);
        __m256i v =
            kChord ? _mm256_abs_epi32(_mm256_madd_epi16(d, weights)) : _mm256_madd_epi16(d, d);
        if (i + 8 > end) v = _mm256_and_si256(v, _mm256_cmpgt_epi32(_mm256_set1_epi32(end), index));
        const __m256i larger = _mm256_cmpgt_epi32(v, largest);
        largest = _mm256_max_epi32(largest, v);
        at = _mm256_blendv_epi8(at, index, larger);
        index = _mm256_add_epi32(index, _mm256_set1_epi32(8));
    }
    // The largest value over the lanes, then the smallest index of the lanes that hold it.
    const int top = horizontal<false>(largest);
    if (top == 0) return {0, 0};
    const __m256i holders = _mm256_cmpeq_epi32(largest, _mm256_set1_epi32(top));
    const __m256i candidates =
        _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<int>::max()), at, holders);
    return {top, horizontal<true>(candidates) + base};
}
#endif

// The contour's points, and where the vector loops may run, the contour twice over (and eight
// more points), so that a stretch going round past the end is one run.
struct Scanner {
    const cv::Point* points;
    int count;
    const std::int16_t* ring;  // null: the scalar loops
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
        const Farthest f =
            scanAvx2<false>(scanner.ring, scanner.points[0], from + 1, from + count, -from, scan);
        farthest = f.value;
        return f.index;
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
        const Farthest f =
            scanAvx2<true>(scanner.ring, scanner.points[0], slice.start + 1, end, 0, scan);
        farthest = f.value;
        return f.index < count ? f.index : f.index - count;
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

int fewVertexPolygon(const std::vector<cv::Point>& contour, double epsilon, int most,
                     FewVertices& polygon, std::vector<std::int16_t>& scratch) {
    const int count = static_cast<int>(contour.size());
    if (count == 0 || most < 4 || most > kMostFewVertices) return 0;
    const int mostSplit = 2 * most + 1;
    const cv::Point* points = contour.data();
    Scanner scanner{points, count, nullptr};
#if defined(VELMORA_QUAD_AVX2)
    if (hasAvx2()) {
        const size_t n = contour.size();
        if (scratch.size() < 2 * (2 * n + 8)) scratch.resize(2 * (2 * n + 8));
        if (ringOfSmallSpread(points, count, scratch.data())) scanner.ring = scratch.data();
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
    if (farthest <= eps) return 0;  // one vertex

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
            if (vertices == mostSplit) return 0;
            split[vertices++] = points[slice.start];
        } else {
            stack[top++] = {at, slice.end};
            stack[top++] = {slice.start, at};
        }
        if (vertices + top > mostSplit) return 0;
    }
    if (vertices < 4) return 0;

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
    if (remaining < 4 || remaining > most) return 0;
    std::copy_n(split.begin(), remaining, polygon.begin());
    return remaining;
}

bool fourVertexPolygon(const std::vector<cv::Point>& contour, double epsilon,
                       std::array<cv::Point, 4>& quad, std::vector<std::int16_t>& scratch) {
    FewVertices polygon;
    if (fewVertexPolygon(contour, epsilon, 4, polygon, scratch) != 4) return false;
    std::copy_n(polygon.begin(), 4, quad.begin());
    return true;
}

}  // namespace OpenCVVelmora
