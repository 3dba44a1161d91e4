#include "detection/MeanThreshold.h"

#include "detection/CpuFeatures.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// Up to this side cv::blur's float rounding of the mean always equals the exact rounding: the
// mean never lies within 1 / (2 area) of a half, far more than the float product's error, and
// the column sums fit in 16 bits.
constexpr int kMaxExactBlock = 91;

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_MEAN_AVX2 1

// The three loops below, sixteen or eight values to a register where the processor has AVX2:
// the same integer and float operations on each value, so the same bits. Each returns the
// entries done; its SSE2 and scalar loop take the rest.
__attribute__((target("avx2"))) int slideColumnsAvx2(std::uint16_t* column, const uchar* entering,
                                                     const uchar* leaving, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i e =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + x)));
        const __m256i l =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + x)));
        auto* c = reinterpret_cast<__m256i*>(column + x);
        _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), _mm256_sub_epi16(e, l)));
    }
    return x;
}

__attribute__((target("avx2"))) int runningTotalAvx2(const std::uint16_t* column,
                                                     std::uint32_t* total, int count, bool narrow) {
    __m256i carry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7);
    int i = 0;
    // Where eight columns' sum fits in 16 bits, sixteen at a time: totals within each group of
    // eight in 16 bits, widened, then the running sum of the groups before.
    for (; narrow && i + 16 <= count; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
        const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
        const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(total + i + 1),
                            _mm256_add_epi32(low, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(low, last));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(total + i + 9),
                            _mm256_add_epi32(high, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(high, last));
    }
    // Otherwise eight: totals within each half, the low half's last carried into the high
    // half, then the running sum of the groups before.
    for (; i + 8 <= count; i += 8) {
        __m256i v =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column + i)));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        const __m256i lowLast = _mm256_shuffle_epi32(_mm256_permute2x128_si256(v, v, 0x08), 0xFF);
        v = _mm256_add_epi32(v, lowLast);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(total + i + 1), _mm256_add_epi32(v, carry));
        // From the group's own total, so that only this one addition waits on the group before.
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(v, last));
    }
    return i;
}

// Eight rounded window means, from the totals at `lower` and `upper`.
__attribute__((target("avx2"))) inline __m256i meanEight(const std::uint32_t* lower,
                                                         const std::uint32_t* upper, __m256i area,
                                                         __m256 scale) {
    const __m256i s = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower)));
    const __m256i twice = _mm256_add_epi32(_mm256_add_epi32(s, s), area);
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(twice), scale));
}

// Sixteen of them as 16-bit values in order: the pack works within each half, 0xD8 puts its
// quarters back in order.
__attribute__((target("avx2"))) inline __m256i meanSixteen(const std::uint32_t* lower,
                                                           const std::uint32_t* upper, __m256i area,
                                                           __m256 scale) {
    return _mm256_permute4x64_epi64(
        _mm256_packs_epi32(meanEight(lower, upper, area, scale),
                           meanEight(lower + 8, upper + 8, area, scale)),
        0xD8);
}

__attribute__((target("avx2"))) int compareRowAvx2(const std::uint32_t* lower,
                                                   const std::uint32_t* upper, const uchar* grey,
                                                   uchar* out, int width, int area, int offset,
                                                   float scale) {
    const __m256i areaV = _mm256_set1_epi32(area);
    const __m256i offsetV = _mm256_set1_epi16(static_cast<short>(offset));
    const __m256 scaleV = _mm256_set1_ps(scale);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i needLo = _mm256_add_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x))),
            offsetV);
        const __m256i needHi = _mm256_add_epi16(
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x + 16))),
            offsetV);
        // Background where grey + offset > mean; the rest is foreground.
        const __m256i background = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(
                _mm256_cmpgt_epi16(needLo, meanSixteen(lower + x, upper + x, areaV, scaleV)),
                _mm256_cmpgt_epi16(needHi,
                                   meanSixteen(lower + x + 16, upper + x + 16, areaV, scaleV))),
            0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_andnot_si256(background, _mm256_set1_epi8(-1)));
    }
    return x;
}
#endif

// Column sums of the window's rows, rows[x] += entering[x] - leaving[x]; modulo 2^16 the
// difference is exact, as the sum itself fits.
void slideColumns(std::uint16_t* column, const uchar* entering, const uchar* leaving, int width) {
    int x = 0;
#if defined(VELMORA_MEAN_AVX2)
    if (hasAvx2()) x = slideColumnsAvx2(column, entering, leaving, width);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + x));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + x));
        auto* c = reinterpret_cast<__m128i*>(column + x);
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(e, zero), _mm_unpacklo_epi8(l, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(e, zero), _mm_unpackhi_epi8(l, zero));
        _mm_storeu_si128(c, _mm_add_epi16(_mm_loadu_si128(c), lo));
        _mm_storeu_si128(c + 1, _mm_add_epi16(_mm_loadu_si128(c + 1), hi));
    }
#endif
    for (; x < width; ++x)
        column[x] = static_cast<std::uint16_t>(column[x] + entering[x] - leaving[x]);
}

// total[0] = 0, total[i + 1] = column[0] + ... + column[i], for `count` entries.
// `narrow`: every eight consecutive columns sum to less than 2^16.
void runningTotal(const std::uint16_t* column, std::uint32_t* total, int count, bool narrow) {
    total[0] = 0;
    int i = 0;
#if defined(VELMORA_MEAN_AVX2)
    if (hasAvx2()) i = runningTotalAvx2(column, total, count, narrow);
#endif
    std::uint32_t sum = total[i];
#if defined(__SSE2__)
    // Totals within each group of four, then the groups' carry: only that one scalar addition
    // waits on the group before.
    const __m128i zero = _mm_setzero_si128();
    auto group = [&](__m128i v, std::uint32_t* out) {
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_add_epi32(v, _mm_set1_epi32(static_cast<int>(sum))));
        sum += static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xFF)));
    };
    for (; i + 8 <= count; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + i));
        group(_mm_unpacklo_epi16(c, zero), total + i + 1);
        group(_mm_unpackhi_epi16(c, zero), total + i + 5);
    }
#endif
    for (; i < count; ++i) total[i + 1] = sum += column[i];
}

// 255 where the rounded window mean floor(s / area + 1/2), s = upper[x] - lower[x], is at least
// grey + offset. Below kMaxExactBlock the float product lands within 3e-5 of (2 s + area) /
// (2 area), which lies at least 1 / (2 area) from every integer: its truncation is exact.
void compareRow(const std::uint32_t* lower, const std::uint32_t* upper, const uchar* grey,
                uchar* out, int width, int area, int offset) {
    const float scale = 1.0f / static_cast<float>(2 * area);
    int x = 0;
#if defined(VELMORA_MEAN_AVX2)
    if (hasAvx2()) x = compareRowAvx2(lower, upper, grey, out, width, area, offset, scale);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i areaV = _mm_set1_epi32(area);
    const __m128i offsetV = _mm_set1_epi16(static_cast<short>(offset));
    const __m128 scaleV = _mm_set1_ps(scale);
    auto mean4 = [&](int at) {
        const __m128i s =
            _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + at)));
        const __m128i twice = _mm_add_epi32(_mm_add_epi32(s, s), areaV);
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(twice), scaleV));
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
        const __m128i meanLo = _mm_packs_epi32(mean4(x), mean4(x + 4));
        const __m128i meanHi = _mm_packs_epi32(mean4(x + 8), mean4(x + 12));
        const __m128i needLo = _mm_add_epi16(_mm_unpacklo_epi8(g, zero), offsetV);
        const __m128i needHi = _mm_add_epi16(_mm_unpackhi_epi8(g, zero), offsetV);
        // Background where grey + offset > mean; the rest is foreground.
        const __m128i background =
            _mm_packs_epi16(_mm_cmpgt_epi16(needLo, meanLo), _mm_cmpgt_epi16(needHi, meanHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_andnot_si128(background, _mm_set1_epi8(-1)));
    }
#endif
    for (; x < width; ++x) {
        const std::uint32_t s = upper[x] - lower[x];
        const int mean = static_cast<int>(static_cast<float>(2 * s + area) * scale);
        out[x] = mean >= grey[x] + offset ? 255 : 0;
    }
}

// The rows [first, last) of the threshold image. Column sums over the window's rows slide down
// from row to row; each row's sums along the window are differences of a running total over
// them, with the edge columns repeated `radius` times on each side (the replicated border).
void thresholdRows(const cv::Mat& grey, int blockSize, int offset, cv::Mat& out, int first,
                   int last) {
    const int width = grey.cols;
    const int height = grey.rows;
    const int radius = blockSize / 2;
    const int padded = width + 2 * radius;
    cv::AutoBuffer<std::uint16_t, 2048> columnBuffer(static_cast<size_t>(padded));
    cv::AutoBuffer<std::uint32_t, 2048> totalBuffer(static_cast<size_t>(padded + 1));
    std::uint16_t* column = columnBuffer.data() + radius;
    std::uint32_t* total = totalBuffer.data();
    auto row = [&](int y) { return grey.ptr<uchar>(std::clamp(y, 0, height - 1)); };

    std::fill(column, column + width, std::uint16_t{0});
    for (int k = first - radius; k <= first + radius; ++k) {
        const uchar* g = row(k);
        for (int x = 0; x < width; ++x) column[x] = static_cast<std::uint16_t>(column[x] + g[x]);
    }
    for (int y = first; y < last; ++y) {
        if (y > first) slideColumns(column, row(y + radius), row(y - radius - 1), width);
        std::fill(column - radius, column, column[0]);
        std::fill(column + width, column + width + radius, column[width - 1]);
        runningTotal(column - radius, total, padded, 8 * 255 * blockSize < (1 << 16));
        // The window at x sums padded entries x .. x + 2 radius.
        compareRow(total, total + blockSize, grey.ptr<uchar>(y), out.ptr<uchar>(y), width,
                   blockSize * blockSize, offset);
    }
}

}  // namespace

void meanThresholdInverted(const cv::Mat& grey, int blockSize, int offset, cv::Mat& out) {
    if (grey.type() != CV_8UC1 || grey.empty()) {
        throw std::invalid_argument(
            "meanThresholdInverted: the image must be a non-empty CV_8UC1 image");
    }
    if (blockSize < 3 || blockSize % 2 == 0 || offset < 1 || offset > 255) {
        throw std::invalid_argument(
            "meanThresholdInverted: block size " + std::to_string(blockSize) + " or offset " +
            std::to_string(offset) + " out of range (odd, at least 3; 1..255)");
    }
    if (blockSize > kMaxExactBlock) {
        cv::Mat mean;
        cv::blur(grey, mean, cv::Size(blockSize, blockSize), cv::Point(-1, -1),
                 cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
        cv::subtract(mean, grey, mean);
        cv::threshold(mean, out, offset - 1, 255, cv::THRESH_BINARY);
        return;
    }
    out.create(grey.size(), CV_8UC1);
    // Stripes of about 64 k pixels: large enough to outweigh handing them out and starting
    // each stripe's column sums.
    const double stripes = static_cast<double>(grey.total()) / (1 << 16);
    if (cv::getNumThreads() <= 1 || stripes < 2) {
        thresholdRows(grey, blockSize, offset, out, 0, grey.rows);
    } else {
        cv::parallel_for_(
            cv::Range(0, grey.rows),
            [&](const cv::Range& range) {
                thresholdRows(grey, blockSize, offset, out, range.start, range.end);
            },
            stripes);
    }
}

}  // namespace OpenCVVelmora
