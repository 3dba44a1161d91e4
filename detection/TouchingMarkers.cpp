#include "detection/TouchingMarkers.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// The ring of samples around a point that finds the wedges: small enough to stay within the
// corner cells of small markers, fine enough that a wedge of 35 degrees spans three samples.
constexpr int kRingSamples = 32;
constexpr double kRingRadius = 4;
constexpr int kMinRunSamples = 3;
// The edges are followed from 5 px out to kReach px in steps of 3, looking kSideways px to each
// side for the dark-light step.
constexpr int kReach = 11;
constexpr int kSideways = 3;
constexpr int kBorder = kReach + kSideways + 1;
constexpr double kMinWedgeDegrees = 50;
constexpr double kMaxBendDegrees = 12;  // between the two halves of one line
// Outline points whose direction turns less than this over kTurnSpan points on each side are
// not tested: where a board's outline passes a junction it turns from one square's edge to the
// next one's, 45 to 135 degrees.
constexpr double kMinTurnDegrees = 35;
constexpr int kTurnSpan = 4;
constexpr int kSpanReach = 2 * kTurnSpan;  // largest coordinate of in - out, below

constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180; }

struct Tables {
    std::array<cv::Point, kRingSamples> ring;
    // Unit vectors halfway between consecutive ring samples: where an edge leaves.
    std::array<cv::Point2d, kRingSamples> between;
    // For a direction (dx, dy) with |dx|, |dy| <= kSpanReach: the point kRingRadius px along it.
    std::array<cv::Point, (2 * kSpanReach + 1) * (2 * kSpanReach + 1)> along;
};

const Tables& tables() {
    static const Tables t = [] {
        Tables made;
        for (int i = 0; i < kRingSamples; ++i) {
            const double a = 2 * std::numbers::pi * i / kRingSamples;
            const double h = a - std::numbers::pi / kRingSamples;
            made.ring[static_cast<size_t>(i)] =
                cv::Point(static_cast<int>(std::lround(kRingRadius * std::cos(a))),
                          static_cast<int>(std::lround(kRingRadius * std::sin(a))));
            made.between[static_cast<size_t>(i)] = cv::Point2d(std::cos(h), std::sin(h));
        }
        for (int dy = -kSpanReach; dy <= kSpanReach; ++dy) {
            for (int dx = -kSpanReach; dx <= kSpanReach; ++dx) {
                const double length = std::hypot(dx, dy);
                const size_t k =
                    static_cast<size_t>((dy + kSpanReach) * (2 * kSpanReach + 1) + dx + kSpanReach);
                made.along[k] =
                    length == 0
                        ? cv::Point()
                        : cv::Point(static_cast<int>(std::lround(kRingRadius * dx / length)),
                                    static_cast<int>(std::lround(kRingRadius * dy / length)));
            }
        }
        return made;
    }();
    return t;
}

bool darkAt(const cv::Mat& binary, cv::Point2d p) {
    return binary.at<uchar>(cvRound(p.y), cvRound(p.x)) != 0;
}

cv::Point2d unit(cv::Point2d v) { return v / std::sqrt(v.dot(v)); }

// Follows the straight edge leaving `centre` along the unit vector `along` (y down), with the
// dark side towards increasing angles when `darkAhead`; on success `along` is the edge's
// direction as seen from its far end.
bool followEdge(const cv::Mat& binary, cv::Point centre, bool darkAhead, cv::Point2d& along) {
    const cv::Point2d c(centre);
    for (int d = 5; d <= kReach; d += 3) {
        const cv::Point2d ahead(-along.y, along.x);
        const cv::Point2d q = c + d * along;
        int changes = 0;
        int step = 0;
        bool previous = darkAt(binary, q - kSideways * ahead);
        if (previous == darkAhead) return false;
        for (int o = -kSideways + 1; o <= kSideways; ++o) {
            const bool now = darkAt(binary, q + o * ahead);
            if (now != previous) {
                ++changes;
                step = o;
            }
            previous = now;
        }
        if (changes != 1 || previous != darkAhead) return false;
        along = unit(q + (step - 0.5) * ahead - c);
    }
    return true;
}

// The angle from `a` to `b`, towards increasing angles, in [0, 2 pi).
double turnBetween(cv::Point2d a, cv::Point2d b) {
    const double t = std::atan2(a.x * b.y - a.y * b.x, a.dot(b));
    return t < 0 ? t + 2 * std::numbers::pi : t;
}

using RingSteps = std::array<std::ptrdiff_t, kRingSamples>;

// The ring's samples as steps from its centre in `binary`'s memory.
RingSteps ringSteps(const cv::Mat& binary) {
    const auto step = static_cast<std::ptrdiff_t>(binary.step);
    RingSteps steps;
    for (size_t i = 0; i < steps.size(); ++i)
        steps[i] = tables().ring[i].y * step + tables().ring[i].x;
    return steps;
}

bool isJunction(const cv::Mat& binary, cv::Point p, const RingSteps& ring) {
    if (p.x < kBorder || p.y < kBorder || p.x >= binary.cols - kBorder ||
        p.y >= binary.rows - kBorder) {
        return false;
    }
    const Tables& t = tables();
    const uchar* centre = binary.ptr(p.y) + p.x;
    std::uint32_t dark = 0;
    for (size_t i = 0; i < ring.size(); ++i)
        dark |= static_cast<std::uint32_t>(centre[ring[i]] != 0) << i;
    // Bit i of `starts` is set where a run of samples begins: two dark and two light runs.
    const std::uint32_t starts = dark ^ std::rotl(dark, 1);
    if (std::popcount(starts) != 4) return false;
    // The runs from a dark one on, each from first[k] to first[k + 1]; edge k leaves between
    // the samples before and at first[k], with run k (dark for even k) ahead of it.
    std::array<int, 4> first{};
    std::uint32_t rest = starts;
    int lead = 0;
    for (int& f : first) {
        f = std::countr_zero(rest);
        rest &= rest - 1;
    }
    if (!(dark >> first[0] & 1u)) lead = 1;
    std::array<int, 4> order;
    for (int k = 0; k < 4; ++k)
        order[static_cast<size_t>(k)] = first[static_cast<size_t>((k + lead) % 4)];
    for (int k = 0; k < 4; ++k) {
        const int length = (order[static_cast<size_t>((k + 1) % 4)] -
                            order[static_cast<size_t>(k)] + kRingSamples) %
                           kRingSamples;
        if (length < kMinRunSamples) return false;
    }
    // Edges k and k + 2 are the two halves of one line through p.
    std::array<cv::Point2d, 4> along;
    for (size_t k = 0; k < 2; ++k) {
        const cv::Point2d a = t.between[static_cast<size_t>(order[k])];
        const cv::Point2d b = -t.between[static_cast<size_t>(order[k + 2])];
        if (a.dot(b) < std::cos(0.5)) return false;
        along[k] = unit(a + b);
        along[k + 2] = -along[k];
    }
    for (size_t k = 0; k < 4; ++k) {
        if (!followEdge(binary, p, k % 2 == 0, along[k])) return false;
    }
    for (size_t k = 0; k < 4; ++k) {
        if (turnBetween(along[k], along[(k + 1) % 4]) < radians(kMinWedgeDegrees)) return false;
    }
    for (size_t k = 0; k < 2; ++k) {
        if (along[k].dot(-along[k + 2]) < std::cos(radians(kMaxBendDegrees))) return false;
    }
    return true;
}

}  // namespace

bool isCornerJunction(const cv::Mat& binary, cv::Point p) {
    return isJunction(binary, p, ringSteps(binary));
}

namespace {

#if defined(__SSE2__)
// Bit k set where the outline turns at p[k] as sharply as passesCornerJunction's scalar test
// asks (the same integers; in float, exact at these sizes), for the four points from `p`, whose
// neighbours kTurnSpan points back and on are in memory.
int sharpTurns(const cv::Point* p, __m128 tangent) {
    const auto load = [](const cv::Point* a) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    };
    // x and y of the four points' steps in and out, in 16 bits (each at most kTurnSpan).
    const __m128i in = _mm_packs_epi32(_mm_sub_epi32(load(p), load(p - kTurnSpan)),
                                       _mm_sub_epi32(load(p + 2), load(p + 2 - kTurnSpan)));
    const __m128i out = _mm_packs_epi32(_mm_sub_epi32(load(p + kTurnSpan), load(p)),
                                        _mm_sub_epi32(load(p + 2 + kTurnSpan), load(p + 2)));
    const __m128i dot = _mm_madd_epi16(in, out);
    const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(out, _MM_SHUFFLE(2, 3, 0, 1)),
                                                _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i cross =
        _mm_madd_epi16(in, _mm_mullo_epi16(swapped, _mm_set_epi16(-1, 1, -1, 1, -1, 1, -1, 1)));
    const __m128 c = _mm_cvtepi32_ps(cross);
    const __m128 sharp = _mm_and_ps(
        _mm_cmpgt_ps(c, _mm_setzero_ps()),
        _mm_cmpge_ps(_mm_mul_ps(c, _mm_set1_ps(1024)), _mm_mul_ps(_mm_cvtepi32_ps(dot), tangent)));
    return _mm_movemask_ps(sharp);
}
#endif

}  // namespace

bool passesCornerJunction(const cv::Mat& binary, const std::vector<cv::Point>& outline, int scale,
                          std::vector<cv::Point>& traced) {
    const int n = static_cast<int>(outline.size() / static_cast<size_t>(scale));
    if (n <= 2 * kTurnSpan) return false;
    // Enlarged points are whole multiples of `scale`, a power of two.
    const cv::Point* q = outline.data();
    if (scale > 1) {
        const int shift = std::countr_zero(static_cast<unsigned>(scale));
        traced.resize(static_cast<size_t>(n));
        for (size_t i = 0; i < traced.size(); ++i) {
            const cv::Point& p = outline[i << shift];
            traced[i] = cv::Point(p.x >> shift, p.y >> shift);
        }
        q = traced.data();
    }
    const Tables& t = tables();
    const RingSteps ring = ringSteps(binary);
    // tan of the least turn, in 1/1024: a turn from `in` to `out` is at least that sharp where
    // cross >= tan * dot.
    const int tangent = static_cast<int>(std::lround(1024 * std::tan(radians(kMinTurnDegrees))));
    // No point within kBorder of the image's edge is a junction (isJunction's first test, taken
    // first); from any other, the points kRingRadius away lie in the image.
    const cv::Rect inner(kBorder, kBorder, binary.cols - 2 * kBorder, binary.rows - 2 * kBorder);
    const auto step = static_cast<std::ptrdiff_t>(binary.step);
    const auto lightAt = [&](const uchar* centre, cv::Point direction) {
        const cv::Point r = t.along[static_cast<size_t>(
            (direction.y + kSpanReach) * (2 * kSpanReach + 1) + direction.x + kSpanReach)];
        return centre[r.y * step + r.x] == 0;
    };
    // The outline passes a junction at point i turning one way (the tracer keeps the dark side
    // on one hand), round a light wedge, with the other light wedge right behind the point
    // (where a dark region's inside corner has its dark side) and the dark wedges to either
    // side: the bisectors of two crossing lines' angles are at right angles.
    const auto before = [&](int i) {
        return q[i >= kTurnSpan ? i - kTurnSpan : i - kTurnSpan + n];
    };
    const auto after = [&](int i) {
        return q[i + kTurnSpan < n ? i + kTurnSpan : i + kTurnSpan - n];
    };
    const auto sharpTurnAt = [&](int i) {
        const cv::Point in = q[i] - before(i);
        const cv::Point out = after(i) - q[i];
        const int cross = in.x * out.y - in.y * out.x;
        const int dot = in.x * out.x + in.y * out.y;
        return cross > 0 && 1024 * cross >= tangent * dot;
    };
    const auto junctionAt = [&](int i) __attribute__((always_inline)) {
        if (!inner.contains(q[i])) return false;
        const uchar* centre = binary.ptr(q[i].y) + q[i].x;
        const cv::Point away = (q[i] - before(i)) - (after(i) - q[i]);
        const cv::Point side(-away.y, away.x);
        // All three looked at, and one branch on the outcome: each alone holds about half the
        // time, which no branch predicts.
        const bool wedges =
            lightAt(centre, away) & !lightAt(centre, side) & !lightAt(centre, -side);
        return wedges && isJunction(binary, q[i], ring);
    };
    int i = 0;
    for (; i < kTurnSpan; ++i) {
        if (sharpTurnAt(i) && junctionAt(i)) return true;
    }
#if defined(__SSE2__)
    const __m128 tangents = _mm_set1_ps(static_cast<float>(tangent));
    for (; i + 4 <= n - kTurnSpan; i += 4) {
        for (int sharp = sharpTurns(q + i, tangents); sharp != 0; sharp &= sharp - 1) {
            if (junctionAt(i + std::countr_zero(static_cast<unsigned>(sharp)))) return true;
        }
    }
#endif
    for (; i < n; ++i) {
        if (sharpTurnAt(i) && junctionAt(i)) return true;
    }
    return false;
}

bool isQuadrilateralAndOneMore(const std::array<cv::Point, 5>& polygon) {
    std::array<cv::Point, 4> quad;
    for (size_t left = 0; left < 5; ++left) {
        for (size_t i = 0, k = 0; i < 5; ++i) {
            if (i != left) quad[k++] = polygon[i];
        }
        if (cv::isContourConvex(quad)) return true;
    }
    return false;
}

}  // namespace OpenCVVelmora
