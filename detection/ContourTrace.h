#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

/// The outline search of the detector: what
///     cv::findContours(binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, offset)
/// gives, point for point and in the same order, keeping only the contours of more than
/// `minPoints` points, in a third of its time or less: the same border following, on a padded
/// copy of the image that it marks, with a vector scan that finds where borders start 64 columns
/// at a time, and no list of every contour. Holds its buffers from call to call, so a steady
/// stream of frames allocates nothing new. Not thread-safe: one per thread.
class ContourTracer {
public:
    using Contours = std::vector<std::vector<cv::Point>>;

    /// `binary`: `CV_8UC1`, non-empty, any non-zero value is foreground. `contours` is replaced
    /// (its inner vectors are reused). Throws std::invalid_argument for another image.
    void trace(const cv::Mat& binary, Contours& contours, long long minPoints,
               cv::Point offset = cv::Point());

    /// The same in `bands` bands of rows (at most one per row) that threads may trace at
    /// once: prepare(); then copyRows(b) for every band b, at once; then traceBand(b) for every
    /// band, at once; then gather(), which gives what trace() gives. `binary` must stay unchanged
    /// until gather(). Each band scans its rows and the row above, and follows the borders
    /// found there wherever they lead below.
    void prepare(const cv::Mat& binary, int bands, long long minPoints,
                 cv::Point offset = cv::Point());
    int bandCount() const { return m_bandCount; }
    void copyRows(int band);
    void traceBand(int band);
    void gather(Contours& contours);

private:
    // One band's work: its marks (with several bands), and the points of the kept contours
    // one after another in `kept`'s first `keptCount`, each contour starting at `starts`; the
    // contour being followed comes after them.
    struct Band {
        std::vector<signed char> marks;
        std::vector<cv::Point> kept;
        size_t keptCount = 0;
        std::vector<size_t> starts;
    };
    int firstRow(int band) const;  // of the binary image; firstRow(bandCount) is its height

    std::vector<signed char> m_image;  // padded by one pixel: 0, 1, or (one band) its marks
    std::vector<Band> m_bands;
    cv::Mat m_binary;
    int m_bandCount = 1;
    long long m_minPoints = 0;
    cv::Point m_offset;
};

}  // namespace OpenCVVelmora
