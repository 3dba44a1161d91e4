#include "detection/ContourTrace.h"

#include <algorithm>
#include <cstdint>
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
// Columns looked at in one step of the row scan, and the bytes after the image it may read.
constexpr int kScanWidth = 64;
constexpr size_t kSlack = kScanWidth;

// Where a band's border following reads and marks: the padded image, read as background above
// `top`, with the marks of its rows [markBegin, markEnd) kept from `marks` on (`markBegin` itself
// when the image is marked).
struct BandView {
    const signed char* top;
    const signed char* markBegin;
    const signed char* markEnd;
    signed char* marks;
    bool foreground(const signed char* p) const { return p >= top && *p != 0; }
    signed char* marked(const signed char* p) const {
        return p >= markBegin && p < markEnd ? marks + (p - markBegin) : nullptr;
    }
};

// Where the follower writes points: `storage` from `from` on, grown (rarely) as needed.
class PointSink {
public:
    PointSink(std::vector<cv::Point>& storage, size_t from) : m_storage(storage) {
        if (m_storage.size() < from + 64) m_storage.resize(std::max(from + 64, 2 * from));
        m_out = m_storage.data() + from;
        m_limit = m_storage.data() + m_storage.size();
    }
    void push(cv::Point point) {
        if (m_out == m_limit) grow();
        *m_out++ = point;
    }
    size_t end() const { return static_cast<size_t>(m_out - m_storage.data()); }

private:
    void grow() {
        const size_t used = end();
        m_storage.resize(2 * used);
        m_out = m_storage.data() + used;
        m_limit = m_storage.data() + m_storage.size();
    }
    std::vector<cv::Point>& m_storage;
    cv::Point* m_out;
    cv::Point* m_limit;
};

// Suzuki and Abe's border following as OpenCV implements it (for every border, one label):
// from the start pixel, search its neighbours clockwise from the background one for the first
// foreground one, then go round the border, searching each pixel's neighbours counter-clockwise.
// It reads only whether pixels are foreground, so marks made outside a band's rows change
// nothing it follows. `Banded`: read and mark through `view`; otherwise the image is whole and
// marked in place, and every pixel followed lies in it.
template <bool Banded>
void follow(signed char* start, bool hole, cv::Point point, const int* deltas, const BandView& view,
            PointSink& points) {
    auto foreground = [&](const signed char* p) { return Banded ? view.foreground(p) : *p != 0; };
    int s = hole ? 0 : 4;
    int sEnd = s;
    signed char* first = nullptr;
    do {
        s = (s - 1) & 7;
        first = start + deltas[s];
    } while (!foreground(first) && s != sEnd);
    if (s == sEnd) {
        *(Banded ? view.marked(start) : start) = kRightEdge;
        points.push(point);
        return;
    }
    signed char* current = start;
    for (;;) {
        // The pixel it came from is foreground, so the search ends within eight directions.
        sEnd = s;
        signed char* next = current;
        const int* probe = deltas + sEnd;
        // Unrolled, so that each probe has a branch of its own to predict.
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k) {
            next = current + probe[k];
            if (foreground(next)) {
                s = sEnd + k;
                break;
            }
        }
        s &= 7;
        const bool rightEdge = static_cast<unsigned>(s - 1) < static_cast<unsigned>(sEnd);
        if (signed char* mark = Banded ? view.marked(current) : current) {
            const signed char was = *mark;
            *mark = rightEdge ? kRightEdge : was == 1 ? kFollowed : was;
        }
        points.push(point);
        point += kStep[s];
        if (next == start && current == first) break;
        current = next;
        s = (s + 4) & 7;
    }
}

// The first column from `x` on, before `end`, where a border starts in `row`, or `end`: an
// unfollowed foreground pixel after background (an outer border), or background after a pixel
// that is foreground and has no border passing on its right (a hole's border, which starts at
// that pixel). The vector scan reads up to kScanWidth - 2 bytes past the row, which the next
// rows and the slack after the image provide.
inline int nextStart(const signed char* row, int x, int end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    for (; x < end; x += kScanWidth) {
        uint64_t starts = 0;
        for (int i = 0; i < kScanWidth; i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i - 1));
            const __m128i outer =
                _mm_and_si128(_mm_cmpeq_epi8(left, zero), _mm_cmpeq_epi8(here, one));
            const __m128i hole =
                _mm_and_si128(_mm_cmpeq_epi8(here, zero), _mm_cmpgt_epi8(left, zero));
            starts |= static_cast<uint64_t>(
                          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(outer, hole))))
                      << i;
        }
        if (end - x < kScanWidth) starts &= (uint64_t{1} << (end - x)) - 1;
        if (starts != 0) return x + __builtin_ctzll(starts);
    }
    return end;
#else
    for (; x < end; ++x) {
        const int p = row[x];
        const int previous = row[x - 1];
        if ((previous == 0 && p == 1) || (p == 0 && previous > 0)) return x;
    }
    return end;
#endif
}

}  // namespace

void ContourTracer::trace(const cv::Mat& binary, Contours& contours, long long minPoints,
                          cv::Point offset) {
    prepare(binary, 1, minPoints, offset);
    copyRows(0);
    traceBand(0);
    gather(contours);
}

void ContourTracer::prepare(const cv::Mat& binary, int bands, long long minPoints,
                            cv::Point offset) {
    if (binary.type() != CV_8UC1 || binary.empty()) {
        throw std::invalid_argument("ContourTracer: the image must be a non-empty CV_8UC1 image");
    }
    if (bands < 1) throw std::invalid_argument("ContourTracer: at least one band");
    m_binary = binary;
    m_bandCount = std::min(bands, binary.rows);
    m_minPoints = minPoints;
    m_offset = offset;
    const int step = binary.cols + 2;
    m_image.resize(static_cast<size_t>(step) * static_cast<size_t>(binary.rows + 2) + kSlack);
    if (m_bands.size() < static_cast<size_t>(m_bandCount)) {
        m_bands.resize(static_cast<size_t>(m_bandCount));
    }
}

void ContourTracer::copyRows(int band) {
    const int width = m_binary.cols;
    const int height = m_binary.rows;
    const int step = width + 2;
    signed char* image = m_image.data();
    if (band == 0) std::fill(image, image + step, 0);
    if (band == m_bandCount - 1) {
        std::fill(image + static_cast<size_t>(step) * (height + 1),
                  image + static_cast<size_t>(step) * (height + 2), 0);
    }
    for (int y = firstRow(band); y < firstRow(band + 1); ++y) {
        const uchar* source = m_binary.ptr<uchar>(y);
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
}

int ContourTracer::firstRow(int band) const {
    return static_cast<int>(static_cast<long long>(m_binary.rows) * band / m_bandCount);
}

void ContourTracer::traceBand(int band) {
    // A band finds the borders that start in its rows: they lie in its rows and below, and
    // start, and are followed, as in the whole image once everything above the row over its
    // first is taken as background (a border starting lower reaches at most one row above its
    // start). That row is scanned too, for the marks its borders leave in the band's rows; the
    // borders starting there belong to the band above.
    const int width = m_binary.cols;
    const int step = width + 2;
    signed char* image = m_image.data();
    Band& scratch = m_bands[static_cast<size_t>(band)];
    // Padded rows: the band's own from `own`, scanned from `scanFirst`, up to `scanEnd`.
    const int own = firstRow(band) + 1;
    const int scanFirst = band == 0 ? 1 : own - 1;
    const int scanEnd = firstRow(band + 1) + 1;
    signed char* scanBegin = image + static_cast<size_t>(step) * scanFirst;
    signed char* scanStop = image + static_cast<size_t>(step) * scanEnd;
    BandView view{band == 0 ? image : scanBegin, scanBegin, scanStop, scanBegin};
    if (m_bandCount > 1) {
        // Marks of its own, so that bands do not see each other's.
        scratch.marks.assign(scanBegin, scanStop);
        scratch.marks.resize(scratch.marks.size() + kSlack);
        view.marks = scratch.marks.data();
    }

    int deltas[16] = {1, -step + 1, -step, -step - 1, -1, step - 1, step, step + 1};
    std::memcpy(deltas + 8, deltas, 8 * sizeof(int));
    scratch.keptCount = 0;
    scratch.starts.clear();
    // Rows and columns 1 .. size of the padded image, as OpenCV scans them. Following a border
    // marks pixels but never makes one background or foreground, so the starts after it are
    // looked for afresh from the next column.
    const int end = width + 1;
    for (int y = scanFirst; y < scanEnd; ++y) {
        const signed char* row = view.marks + static_cast<size_t>(step) * (y - scanFirst);
        for (int x = nextStart(row, 1, end); x < end; x = nextStart(row, x + 1, end)) {
            const bool hole = row[x] == 0;
            const int at = x - (hole ? 1 : 0);
            signed char* start = image + static_cast<size_t>(step) * y + at;
            const cv::Point point = cv::Point(at - 1, y - 1) + m_offset;
            PointSink points(scratch.kept, scratch.keptCount);
            if (m_bandCount > 1) {
                follow<true>(start, hole, point, deltas, view, points);
            } else {
                follow<false>(start, hole, point, deltas, view, points);
            }
            if (y >= own &&
                static_cast<long long>(points.end() - scratch.keptCount) > m_minPoints) {
                scratch.starts.push_back(scratch.keptCount);
                scratch.keptCount = points.end();
            }
        }
    }
}

void ContourTracer::gather(Contours& contours) {
    // cv::findContours lists the contours in the reverse order of finding them, and the bands
    // find theirs one after another.
    size_t count = 0;
    for (int b = 0; b < m_bandCount; ++b) count += m_bands[static_cast<size_t>(b)].starts.size();
    contours.resize(count);
    size_t k = 0;
    for (int b = m_bandCount - 1; b >= 0; --b) {
        const Band& band = m_bands[static_cast<size_t>(b)];
        const size_t found = band.starts.size();
        for (size_t j = 0; j < found; ++j, ++k) {
            const size_t i = found - 1 - j;
            const size_t first = band.starts[i];
            const size_t last = i + 1 < found ? band.starts[i + 1] : band.keptCount;
            contours[k].assign(band.kept.begin() + static_cast<std::ptrdiff_t>(first),
                               band.kept.begin() + static_cast<std::ptrdiff_t>(last));
        }
    }
    m_binary = cv::Mat();
}

}  // namespace OpenCVVelmora
