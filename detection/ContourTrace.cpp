#include "detection/ContourTrace.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OpenCVVelmora {

namespace {

// Directions counter-clockwise on screen from "right", as OpenCV's border following numbers them.
const cv::Point kStep[8] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
// A border pixel whose right-hand neighbour was seen as background while following it.
constexpr signed char kRightEdge = static_cast<signed char>(2 | -128);
// Any other border pixel once followed.
constexpr signed char kFollowed = 2;

// Suzuki and Abe's border following as OpenCV implements it (for every border, one label):
// from the start pixel, search its neighbours clockwise from the background one for the first
// foreground one, then go round the border, searching each pixel's neighbours counter-clockwise.
void follow(signed char* start, bool hole, cv::Point point, const int* deltas,
            std::vector<cv::Point>& points) {
    points.clear();
    int s = hole ? 0 : 4;
    int sEnd = s;
    signed char* first = nullptr;
    do {
        s = (s - 1) & 7;
        first = start + deltas[s];
    } while (*first == 0 && s != sEnd);
    if (s == sEnd) {
        *start = kRightEdge;
        points.push_back(point);
        return;
    }
    signed char* current = start;
    for (;;) {
        sEnd = s;
        signed char* next = current;
        while (s < 15) {
            next = current + deltas[++s];
            if (*next != 0) break;
        }
        s &= 7;
        if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(sEnd)) {
            *current = kRightEdge;
        } else if (*current == 1) {
            *current = kFollowed;
        }
        points.push_back(point);
        point += kStep[s];
        if (next == start && current == first) break;
        current = next;
        s = (s + 4) & 7;
    }
}

}  // namespace

void ContourTracer::trace(const cv::Mat& binary, Contours& contours, long long minPoints,
                          cv::Point offset) {
    if (binary.type() != CV_8UC1 || binary.empty()) {
        throw std::invalid_argument("ContourTracer: the image must be a non-empty CV_8UC1 image");
    }
    const int width = binary.cols;
    const int height = binary.rows;
    const int step = width + 2;
    m_image.resize(static_cast<size_t>(step) * static_cast<size_t>(height + 2));
    signed char* image = m_image.data();
    std::fill(image, image + step, 0);
    std::fill(image + static_cast<size_t>(step) * (height + 1),
              image + static_cast<size_t>(step) * (height + 2), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* source = binary.ptr<uchar>(y);
        signed char* row = image + static_cast<size_t>(step) * (y + 1);
        row[0] = row[width + 1] = 0;
        signed char* to = row + 1;
        int x = 0;
#if defined(__SSE2__)
        const __m128i one = _mm_set1_epi8(1);
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_min_epu8(v, one));
        }
#endif
        for (; x < width; ++x) to[x] = source[x] != 0 ? 1 : 0;
    }

    int deltas[16] = {1, -step + 1, -step, -step - 1, -1, step - 1, step, step + 1};
    std::memcpy(deltas + 8, deltas, 8 * sizeof(int));
    m_kept.clear();
    m_starts.clear();
    // Rows and columns 1 .. size of the padded image, as OpenCV scans them.
    const int end = width + 1;
    for (int y = 1; y <= height; ++y) {
        signed char* row = image + static_cast<size_t>(step) * y;
        int previous = 0;
        for (int x = 1; x < end; ++x) {
#if defined(__SSE2__)
            // Skip the run of pixels equal to the previous one, sixteen at a time.
            const __m128i run = _mm_set1_epi8(static_cast<char>(previous));
            while (x + 16 <= end) {
                const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), run));
                if (same != 0xFFFF) {
                    x += __builtin_ctz(static_cast<unsigned>(~same));
                    break;
                }
                x += 16;
            }
            if (x >= end) break;
#endif
            const int p = row[x];
            if (p == previous) continue;
            // An outer border starts at an unfollowed pixel after background, a hole's border
            // at the pixel before background that no border has passed on its right.
            const bool outer = previous == 0 && p == 1;
            const bool hole = !outer && p == 0 && previous >= 1;
            if (outer || hole) {
                const int at = x - (hole ? 1 : 0);
                follow(row + at, hole, cv::Point(at - 1, y - 1) + offset, deltas, m_points);
                if (static_cast<long long>(m_points.size()) > minPoints) {
                    m_starts.push_back(m_kept.size());
                    m_kept.insert(m_kept.end(), m_points.begin(), m_points.end());
                }
            }
            previous = row[x];
        }
    }

    // cv::findContours lists the contours in the reverse order of finding them.
    const size_t count = m_starts.size();
    contours.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const size_t i = count - 1 - k;
        const size_t first = m_starts[i];
        const size_t last = i + 1 < count ? m_starts[i + 1] : m_kept.size();
        contours[k].assign(m_kept.begin() + static_cast<std::ptrdiff_t>(first),
                           m_kept.begin() + static_cast<std::ptrdiff_t>(last));
    }
}

}  // namespace OpenCVVelmora
