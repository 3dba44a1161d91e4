#include "detection/CanonicalWarp.h"

#include "detection/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// OpenCV's fixed-point interpolation: source positions in 1/32 px, weights summing to 2^15.
constexpr int kInterBits = 5;
constexpr int kTabSize = 1 << kInterBits;
constexpr int kCoefBits = 15;
// The rows and columns of one block of destination pixels, as warpPerspective walks them; the
// source position of a pixel is computed from its block's corner, so the rounding follows the
// blocks.
constexpr int kBlock = 32;

inline uchar interpolate(const cv::Mat& src, int sx, int sy, int fx, int fy) {
    const int w00 = (kTabSize - fx) * (kTabSize - fy) * kTabSize;
    const int w01 = fx * (kTabSize - fy) * kTabSize;
    const int w10 = (kTabSize - fx) * fy * kTabSize;
    const int w11 = fx * fy * kTabSize;
    const int width = src.cols;
    const int height = src.rows;
    int sum = 0;
    if (static_cast<unsigned>(sx) < static_cast<unsigned>(width - 1) &&
        static_cast<unsigned>(sy) < static_cast<unsigned>(height - 1)) {
        const uchar* s = src.ptr<uchar>(sy) + sx;
        const size_t step = src.step[0];
        sum = s[0] * w00 + s[1] * w01 + s[step] * w10 + s[step + 1] * w11;
    } else if (sx >= width || sx + 1 < 0 || sy >= height || sy + 1 < 0) {
        return 0;
    } else {
        // Partly outside: the outside taps read the border value 0.
        auto at = [&](int x, int y) -> int {
            return x >= 0 && y >= 0 && x < width && y < height ? src.ptr<uchar>(y)[x] : 0;
        };
        sum = at(sx, sy) * w00 + at(sx + 1, sy) * w01 + at(sx, sy + 1) * w10 +
              at(sx + 1, sy + 1) * w11;
    }
    return cv::saturate_cast<uchar>((sum + (1 << (kCoefBits - 1))) >> kCoefBits);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_WARP_AVX2 1
#include <immintrin.h>

// Four pixels at a time where the processor has AVX2; the same operations, so the same bits.
__attribute__((target("avx2"))) int sourcePositionsAvx2(const double* m, double X0, double Y0,
                                                        double W0, int count, int* xs, int* ys) {
    const __m256d vM0 = _mm256_set1_pd(m[0]);
    const __m256d vM3 = _mm256_set1_pd(m[3]);
    const __m256d vM6 = _mm256_set1_pd(m[6]);
    const __m256d vX0 = _mm256_set1_pd(X0);
    const __m256d vY0 = _mm256_set1_pd(Y0);
    const __m256d vW0 = _mm256_set1_pd(W0);
    const __m256d vTab = _mm256_set1_pd(kTabSize);
    const __m256d vMin = _mm256_set1_pd(INT_MIN);
    const __m256d vMax = _mm256_set1_pd(INT_MAX);
    const __m256d vZero = _mm256_setzero_pd();
    const __m256d vFour = _mm256_set1_pd(4);
    __m256d vx = _mm256_set_pd(3, 2, 1, 0);
    int x1 = 0;
    for (; x1 + 4 <= count; x1 += 4) {
        __m256d w = _mm256_add_pd(_mm256_mul_pd(vM6, vx), vW0);
        w = _mm256_andnot_pd(_mm256_cmp_pd(w, vZero, _CMP_EQ_OQ), _mm256_div_pd(vTab, w));
        const __m256d fx = _mm256_max_pd(
            vMin,
            _mm256_min_pd(vMax, _mm256_mul_pd(_mm256_add_pd(vX0, _mm256_mul_pd(vM0, vx)), w)));
        const __m256d fy = _mm256_max_pd(
            vMin,
            _mm256_min_pd(vMax, _mm256_mul_pd(_mm256_add_pd(vY0, _mm256_mul_pd(vM3, vx)), w)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + x1), _mm256_cvtpd_epi32(fx));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + x1), _mm256_cvtpd_epi32(fy));
        vx = _mm256_add_pd(vx, vFour);
    }
    return x1;
}

// Eight pixels of a block wholly inside the source at a time: both taps of a row in one 32-bit
// gather, the weights and the rounding as in the scalar loop below. Returns the pixels done.
// Each gather reads 4 bytes from a tap's position; the caller makes sure that stays inside the
// image.
__attribute__((target("avx2"))) int interpolateAvx2(const uchar* base, int step, const int* xs,
                                                    const int* ys, int count, uchar* out) {
    const __m256i vStep = _mm256_set1_epi32(step);
    const __m256i vMask = _mm256_set1_epi32(kTabSize - 1);
    const __m256i vTab = _mm256_set1_epi32(kTabSize);
    const __m256i vByte = _mm256_set1_epi32(0xFF);
    const __m256i vHalf = _mm256_set1_epi32(1 << (kCoefBits - kInterBits - 1));
    const int* lower = reinterpret_cast<const int*>(base + step);
    int x1 = 0;
    for (; x1 + 8 <= count; x1 += 8) {
        const __m256i X = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + x1));
        const __m256i Y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + x1));
        const __m256i fx = _mm256_and_si256(X, vMask);
        const __m256i fy = _mm256_and_si256(Y, vMask);
        const __m256i offset =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(Y, kInterBits), vStep),
                             _mm256_srai_epi32(X, kInterBits));
        const __m256i up = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offset, 1);
        const __m256i down = _mm256_i32gather_epi32(lower, offset, 1);
        const __m256i gx = _mm256_sub_epi32(vTab, fx);
        const __m256i top = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_and_si256(up, vByte), gx),
            _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(up, 8), vByte), fx));
        const __m256i bottom = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_and_si256(down, vByte), gx),
            _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(down, 8), vByte), fx));
        const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(top, _mm256_sub_epi32(vTab, fy)),
                                             _mm256_mullo_epi32(bottom, fy));
        const __m256i value =
            _mm256_srli_epi32(_mm256_add_epi32(sum, vHalf), kCoefBits - kInterBits);
        // Eight values of at most 255: to bytes, the two 128-bit halves side by side.
        const __m256i words = _mm256_packus_epi32(value, value);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        const __m128i eight = _mm_unpacklo_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x1), eight);
    }
    return x1;
}

#endif

// Source positions, in 1/32 px, of the `count` pixels from (x, y) on of a destination row,
// computed from the block's first pixel as warpPerspective does (its vector code gives the same
// bits as its scalar code, and so does this).
void sourcePositions(const double* m, int x, int y, int count, int* xs, int* ys) {
    const double X0 = m[0] * x + m[1] * y + m[2];
    const double Y0 = m[3] * x + m[4] * y + m[5];
    const double W0 = m[6] * x + m[7] * y + m[8];
    int x1 = 0;
#if defined(VELMORA_WARP_AVX2)
    if (hasAvx2()) x1 = sourcePositionsAvx2(m, X0, Y0, W0, count, xs, ys);
#endif
#if defined(__SSE2__)
    const __m128d vM0 = _mm_set1_pd(m[0]);
    const __m128d vM3 = _mm_set1_pd(m[3]);
    const __m128d vM6 = _mm_set1_pd(m[6]);
    const __m128d vX0 = _mm_set1_pd(X0);
    const __m128d vY0 = _mm_set1_pd(Y0);
    const __m128d vW0 = _mm_set1_pd(W0);
    const __m128d vTab = _mm_set1_pd(kTabSize);
    const __m128d vMin = _mm_set1_pd(INT_MIN);
    const __m128d vMax = _mm_set1_pd(INT_MAX);
    const __m128d vZero = _mm_setzero_pd();
    const __m128d vTwo = _mm_set1_pd(2);
    __m128d vx = _mm_set_pd(x1 + 1, x1);
    for (; x1 + 2 <= count; x1 += 2) {
        __m128d w = _mm_add_pd(_mm_mul_pd(vM6, vx), vW0);
        w = _mm_andnot_pd(_mm_cmpeq_pd(w, vZero), _mm_div_pd(vTab, w));
        const __m128d fx =
            _mm_max_pd(vMin, _mm_min_pd(vMax, _mm_mul_pd(_mm_add_pd(vX0, _mm_mul_pd(vM0, vx)), w)));
        const __m128d fy =
            _mm_max_pd(vMin, _mm_min_pd(vMax, _mm_mul_pd(_mm_add_pd(vY0, _mm_mul_pd(vM3, vx)), w)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(xs + x1), _mm_cvtpd_epi32(fx));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ys + x1), _mm_cvtpd_epi32(fy));
        vx = _mm_add_pd(vx, vTwo);
    }
#endif
    for (; x1 < count; ++x1) {
        double W = W0 + m[6] * x1;
        W = W != 0 ? kTabSize / W : 0;
        const double fX = std::max(static_cast<double>(INT_MIN),
                                   std::min(static_cast<double>(INT_MAX), (X0 + m[0] * x1) * W));
        const double fY = std::max(static_cast<double>(INT_MIN),
                                   std::min(static_cast<double>(INT_MAX), (Y0 + m[3] * x1) * W));
        xs[x1] = cvRound(fX);
        ys[x1] = cvRound(fY);
    }
}

}  // namespace

void warpGrey(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& transform, cv::Size size) {
    if (src.type() != CV_8UC1 || src.empty()) {
        throw std::invalid_argument("warpGrey: the source must be a non-empty CV_8UC1 image");
    }
    if (size.width <= 0 || size.height <= 0) {
        throw std::invalid_argument("warpGrey: the destination size must be positive");
    }
    dst.create(size, CV_8UC1);
    // The same inversion as warpPerspective's, so the map agrees to the last bit.
    double m[9];
    cv::Mat inverse(3, 3, CV_64F, m);
    cv::Mat(transform).copyTo(inverse);
    cv::invert(inverse, inverse);

    const int width = size.width;
    const int height = size.height;
    int bh0 = std::min(kBlock / 2, height);
    const int bw0 = std::min(kBlock * kBlock / bh0, width);
    const uchar* base = src.data;
    const size_t step = src.step[0];
    const unsigned innerWidth = static_cast<unsigned>(src.cols - 1);
    const unsigned innerHeight = static_cast<unsigned>(src.rows - 1);
    // Byte offsets into the source fit the gathers' 32-bit indices.
    const bool smallOffsets = static_cast<double>(step) * (src.rows + 1) < 2147483647.0;
    std::array<int, kBlock * kBlock> xs;
    std::array<int, kBlock * kBlock> ys;
    for (int y = 0; y < height; ++y) {
        uchar* out = dst.ptr<uchar>(y);
        for (int x = 0; x < width; x += bw0) {
            const int bw = std::min(bw0, width - x);
            sourcePositions(m, x, y, bw, xs.data(), ys.data());
            bool inside = true;
            // Whether each tap's 4-byte read stays inside the image (it may run 2 bytes past
            // the end of the last row).
            bool gatherable = true;
            for (int x1 = 0; x1 < bw; ++x1) {
                const int sx = xs[x1] >> kInterBits;
                const int sy = ys[x1] >> kInterBits;
                inside = inside && static_cast<unsigned>(sx) < innerWidth &&
                         static_cast<unsigned>(sy) < innerHeight;
                gatherable = gatherable && (sy + 2 < src.rows || sx + 4 <= src.cols);
            }
            if (inside) {
                int x1 = 0;
#if defined(VELMORA_WARP_AVX2)
                if (gatherable && smallOffsets && hasAvx2()) {
                    x1 = interpolateAvx2(base, static_cast<int>(step), xs.data(), ys.data(), bw,
                                         out + x);
                }
#endif
                for (; x1 < bw; ++x1) {
                    const int fx = xs[x1] & (kTabSize - 1);
                    const int fy = ys[x1] & (kTabSize - 1);
                    const uchar* s = base + static_cast<size_t>(ys[x1] >> kInterBits) * step +
                                     (xs[x1] >> kInterBits);
                    // OpenCV's weights are these products times 32; the sum and its rounding
                    // shift are scaled to match exactly.
                    const int top = s[0] * (kTabSize - fx) + s[1] * fx;
                    const int bottom = s[step] * (kTabSize - fx) + s[step + 1] * fx;
                    const int sum = top * (kTabSize - fy) + bottom * fy;
                    out[x + x1] = static_cast<uchar>((sum + (1 << (kCoefBits - kInterBits - 1))) >>
                                                     (kCoefBits - kInterBits));
                }
            } else {
                for (int x1 = 0; x1 < bw; ++x1) {
                    const int sx = cv::saturate_cast<short>(xs[x1] >> kInterBits);
                    const int sy = cv::saturate_cast<short>(ys[x1] >> kInterBits);
                    out[x + x1] =
                        interpolate(src, sx, sy, xs[x1] & (kTabSize - 1), ys[x1] & (kTabSize - 1));
                }
            }
        }
    }
}

}  // namespace OpenCVVelmora
