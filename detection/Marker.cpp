/*
 * Identifies a square marker image by comparing its binarised cells with a design grid in four
 * orientations. getMarkerId drives the work: threshold, border check, cell reading, then rotate,
 * hammDistMarker and mat2id on the resulting grids. These functions are static and share no state;
 * drawContour alone uses a marker's own corners. Unusable arguments throw, while an image that
 * does not match gives -1.
 */
#include "detection/Marker.h"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "detection/MarkerCells.h"
#include "detection/MarkerGrid.h"

namespace OpenCVVelmora {

namespace {

void checkDesign(const cv::Mat& markerDesign, const char* caller) {
    if (markerDesign.empty() || markerDesign.type() != CV_8UC1 ||
        markerDesign.rows != markerDesign.cols) {
        throw std::invalid_argument(std::string(caller) +
                                    ": the design must be a square, non-empty CV_8UC1 bit grid");
    }
}

}  // namespace

cv::Mat Marker::rotate(const cv::Mat& inMat) {
    if (inMat.type() != CV_8UC1 || inMat.rows != inMat.cols) {
        throw std::invalid_argument("Marker::rotate: the bit grid must be a square CV_8UC1 matrix");
    }
    // turnGrid gets a bare pointer and a side length, no row stride, so a view into a wider matrix
    // must first be packed.
    const cv::Mat in = inMat.isContinuous() ? inMat : inMat.clone();
    cv::Mat out(inMat.size(), CV_8UC1);
    turnGrid(in.ptr<uchar>(), inMat.rows, out.ptr<uchar>());
    return out;
}

int Marker::hammDistMarker(const cv::Mat& bits, const cv::Mat& markerDesign) {
    checkDesign(markerDesign, "Marker::hammDistMarker");
    const int n = markerDesign.rows;
    // The shape of bits is free because cells are indexed as i * n + j: for n = 5, a 1 x 25 row
    // serves, with cell (2, 3) at byte 13.
    if (bits.type() != CV_8UC1 || !bits.isContinuous() ||
        bits.total() < static_cast<size_t>(n) * static_cast<size_t>(n)) {
        throw std::invalid_argument(
            "Marker::hammDistMarker: the bits must be a continuous CV_8UC1 matrix of at least " +
            std::to_string(n * n) + " cells");
    }
    const uchar* b = bits.ptr<uchar>();
    int dist = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (b[i * n + j] != markerDesign.at<uchar>(i, j)) ++dist;
        }
    }
    return dist;
}

int Marker::mat2id(const cv::Mat& bits) {
    const int n = bits.rows;
    if (bits.type() != CV_8UC1 || !bits.isContinuous() ||
        bits.total() < static_cast<size_t>(n) * static_cast<size_t>(n)) {
        throw std::invalid_argument("Marker::mat2id: the bits must be a continuous CV_8UC1 matrix");
    }
    return gridId(bits.ptr<uchar>(), n);
}

int Marker::getMarkerId(cv::Mat& markerImage, std::vector<int>& nRotations,
                        const cv::Mat& markerDesign) {
    checkDesign(markerDesign, "Marker::getMarkerId");
    const int g = markerDesign.rows;
    MarkerCells::checkImage(markerImage, g, "Marker::getMarkerId");

    // With THRESH_OTSU the level comes from the image's histogram and the 125 is ignored.
    cv::threshold(markerImage, markerImage, 125, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const MarkerCells::ViewCounter count{markerImage, MarkerCells::cellSide(markerImage, g)};
    if (!MarkerCells::hasBlackBorder(g, count)) return -1;

    cv::Mat grids[4];
    grids[0] = cv::Mat::zeros(g, g, CV_8UC1);
    MarkerCells::readData(g, count, grids[0].ptr<uchar>());
    int best = 0;
    int bestDist = hammDistMarker(grids[0], markerDesign);
    for (int k = 1; k < 4; ++k) {
        // Each turn starts from the previous grid, so grids[k] is the read grid after k quarter
        // turns.
        grids[k] = rotate(grids[k - 1]);
        const int dist = hammDistMarker(grids[k], markerDesign);
        // Strictly less keeps the earliest turn: distances 4, 0, 4, 0 give best = 1.
        if (dist < bestDist) {
            bestDist = dist;
            best = k;
        }
    }
    // Set before the exact-match test, so a failed match still reports its nearest orientation.
    nRotations.assign(1, best);
    if (bestDist != 0) return -1;
    return mat2id(grids[best]);
}

void Marker::drawContour(cv::Mat& image, const cv::Scalar& color) const {
    if (points.size() != 4) {
        throw std::invalid_argument("Marker::drawContour: the marker has " +
                                    std::to_string(points.size()) + " corners, not 4");
    }
    for (size_t i = 0; i < 4; ++i) {
        cv::line(image, points[i], points[(i + 1) % 4], color, 2, cv::LINE_AA, 0);
    }
}

}  // namespace OpenCVVelmora
