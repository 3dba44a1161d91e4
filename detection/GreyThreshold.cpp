#include "detection/GreyThreshold.h"

#include "detection/CpuFeatures.h"

#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// cvtColor's 8-bit weights for blue, green and red, 15 fraction bits, rounded to nearest.
constexpr int kBlue = 3735;
constexpr int kGreen = 19235;
constexpr int kRed = 9798;
constexpr int kShift = 15;
constexpr int kThreshold = 127;

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_GREY_AVX2 1
#include <immintrin.h>

// Eight pixels to eight grey values as 32-bit lanes, in order, with no shuffle: blue and red
// are the 16-bit halves of each pixel masked, green and alpha of it shifted by a byte, and
// one multiply-add each gives blue and red weighted and green weighted (alpha's weight is 0).
// The same sum as `four` below, so the same bits.
__attribute__((target("avx2"))) inline __m256i eightGrey(const uchar* p) {
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRed = _mm256_set1_epi32(kBlue | (kRed << 16));
    const __m256i green = _mm256_set1_epi32(kGreen);
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i br = _mm256_madd_epi16(_mm256_and_si256(pixels, lowBytes), blueRed);
    const __m256i g =
        _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(pixels, 8), lowBytes), green);
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(br, g), _mm256_set1_epi32(1 << (kShift - 1))), kShift);
}

// Thirty-two pixels at a time where the processor has AVX2: the same operations as the loop
// below, eight pixels to a register. Returns the pixels done.
template <bool kThresholded>
__attribute__((target("avx2"))) int convertAvx2(const uchar* bgra, uchar* grey, uchar* inverted,
                                                int width) {
    const __m256i minusOne = _mm256_set1_epi8(-1);
    // Groups of four pixels come out of the packs as 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uchar* p = bgra + 4 * x;
        const __m256i lo = _mm256_packs_epi32(eightGrey(p), eightGrey(p + 32));
        const __m256i hi = _mm256_packs_epi32(eightGrey(p + 64), eightGrey(p + 96));
        const __m256i g = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + x), g);
        if (kThresholded) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(inverted + x),
                                _mm256_cmpgt_epi8(g, minusOne));
        }
    }
    return x;
}

#endif

// `inverted` is written only when kThresholded.
template <bool kThresholded>
void convertRow(const uchar* bgra, uchar* grey, uchar* inverted, int width) {
    int x = 0;
#if defined(VELMORA_GREY_AVX2)
    if (hasAvx2()) x = convertAvx2<kThresholded>(bgra, grey, inverted, width);
#endif
#if defined(__SSE2__)
    const __m128i weights = _mm_setr_epi16(kBlue, kGreen, kRed, 0, kBlue, kGreen, kRed, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kShift - 1));
    const __m128i minusOne = _mm_set1_epi8(-1);
    // Four pixels to four grey values as 32-bit lanes.
    auto four = [&](const uchar* p) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);
        const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);
        // a = [bg0, r0, bg1, r1], b = [bg2, r2, bg3, r3]: add the halves of each pixel.
        const __m128 af = _mm_castsi128_ps(a);
        const __m128 bf = _mm_castsi128_ps(b);
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(af, bf, _MM_SHUFFLE(3, 1, 3, 1)));
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), half), kShift);
    };
    for (; x + 16 <= width; x += 16) {
        const uchar* p = bgra + 4 * x;
        const __m128i lo = _mm_packs_epi32(four(p), four(p + 16));
        const __m128i hi = _mm_packs_epi32(four(p + 32), four(p + 48));
        const __m128i g = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + x), g);
        // Up to 127 the byte is non-negative as a signed value.
        if (kThresholded)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(inverted + x), _mm_cmpgt_epi8(g, minusOne));
    }
#endif
    for (; x < width; ++x) {
        const uchar* p = bgra + 4 * x;
        const int g = (p[0] * kBlue + p[1] * kGreen + p[2] * kRed + (1 << (kShift - 1))) >> kShift;
        grey[x] = static_cast<uchar>(g);
        if (kThresholded) inverted[x] = g <= kThreshold ? 255 : 0;
    }
}

void checkFrame(const cv::Mat& bgra) {
    if (bgra.type() != CV_8UC4 || bgra.empty()) {
        throw std::invalid_argument(
            "greyAndInvertedThreshold: the frame must be a non-empty CV_8UC4 image");
    }
}

void convertRows(const cv::Mat& bgra, cv::Mat& grey, cv::Mat& inverted, cv::Range range) {
    for (int y = range.start; y < range.end; ++y) {
        convertRow<true>(bgra.ptr<uchar>(y), grey.ptr<uchar>(y), inverted.ptr<uchar>(y), bgra.cols);
    }
}

void checkRows(const char* caller, const cv::Mat& bgra, const cv::Mat& out, cv::Range rows) {
    if (out.type() != CV_8UC1 || out.size() != bgra.size() || rows.start < 0 ||
        rows.end > bgra.rows) {
        throw std::invalid_argument(std::string(caller) +
                                    ": the outputs must be CV_8UC1 images of the frame's size and "
                                    "the rows within the frame");
    }
}

}  // namespace

void greyAndInvertedThresholdRows(const cv::Mat& bgra, cv::Mat& grey, cv::Mat& inverted,
                                  cv::Range rows) {
    checkFrame(bgra);
    checkRows("greyAndInvertedThresholdRows", bgra, grey, rows);
    checkRows("greyAndInvertedThresholdRows", bgra, inverted, rows);
    convertRows(bgra, grey, inverted, rows);
}

void greyRows(const cv::Mat& bgra, cv::Mat& grey, cv::Range rows) {
    checkFrame(bgra);
    checkRows("greyRows", bgra, grey, rows);
    for (int y = rows.start; y < rows.end; ++y)
        convertRow<false>(bgra.ptr<uchar>(y), grey.ptr<uchar>(y), nullptr, bgra.cols);
}

void greyAndInvertedThreshold(const cv::Mat& bgra, cv::Mat& grey, cv::Mat& inverted) {
    checkFrame(bgra);
    grey.create(bgra.size(), CV_8UC1);
    inverted.create(bgra.size(), CV_8UC1);
    auto rows = [&](const cv::Range& range) { convertRows(bgra, grey, inverted, range); };
    // Stripes of about 64 k pixels: large enough to outweigh handing them out.
    const double stripes = static_cast<double>(bgra.total()) / (1 << 16);
    if (cv::getNumThreads() <= 1 || stripes < 2) {
        rows(cv::Range(0, bgra.rows));
    } else {
        cv::parallel_for_(cv::Range(0, bgra.rows), rows, stripes);
    }
}

}  // namespace OpenCVVelmora
