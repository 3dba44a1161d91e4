#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

namespace OpenCVVelmora {

// Reading the cells of a small candidate straight from the grey image. Cells of two or three
// pixels lose too much when the candidate is first warped to a canonical image and each cell's
// pixels counted after one global binarisation: the blur of a few pixels spreads black into
// white cells, and the counted square drifts off a cell that is barely two pixels wide. Here each
// cell is one bilinear sample at its centre, taken through the candidate's perspective, sharpened
// against its four neighbours (undoing part of the blur) and compared with a threshold halfway
// between the black border ring and the white margin around the marker, each fitted as a plane
// so that a light gradient across the marker does not tip the cells on one side. Internal to the
// detection library.

/// Reused buffers of `sampleCells`, so that a steady stream of frames allocates nothing new.
struct CellSamples {
    std::vector<float> values;     // (gridSize + 4)^2 samples, the margin ring included
    std::vector<float> sharpened;  // the same, sharpened inside the margin ring
};

/// Reads the `gridSize` x `gridSize` data cells of the candidate whose outer corners (on the
/// outer edge of its black border ring, clockwise on screen from the corner that is the grid's
/// top-left in this reading) are `corners`, from `grey` (`CV_8UC1`, image pixels). `sharpening`
/// (>= 0) is the weight of the Laplacian subtracted from every sample: 0 reads the samples as
/// they are. Writes the cells row-major, 1 = white, into `data` (gridSize^2 bytes) and returns
/// true when every cell of the border ring reads black; false, leaving `data` unspecified, when
/// one does not, the margin is not clearly lighter than the ring (by at least 16 grey levels), or
/// a sample (the margin ring half a cell outside the marker included) falls outside the image.
bool sampleCells(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                 float sharpening, CellSamples& scratch, unsigned char* data);

/// As `sampleCells`, but a light cell of the border ring does not refuse the candidate: the
/// ring's samples, as taken (unsharpened), are compared with the threshold and those that read
/// light are counted and returned. For candidates so thin that a ring cell is a pixel or so
/// across, whose ring blur lightens; the caller weighs the count as misread cells. Empty, data
/// unspecified, where `sampleCells` refuses for contrast or the image's edge.
std::optional<int> sampleCellsCountingRing(const cv::Mat& grey,
                                           const std::array<cv::Point2f, 4>& corners, int gridSize,
                                           float sharpening, CellSamples& scratch,
                                           unsigned char* data);

/// Whether the margin around the candidate on `corners` stands out from its border ring as
/// `sampleCells` demands (and every sample of both lies inside the image): its first test,
/// without the data cells.
bool marginStandsOut(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                     CellSamples& scratch);

/// Whether the candidate on `corners` may be a marker by its grey values alone, before its
/// edges are fitted: sampled at the centres of its `gridSize` + 2 cells a side, its brightest
/// data cell stands at least `minContrast` grey levels above the median of its border ring. A
/// marker has light cells inside a dark ring; the plain dark squares of a chessboard, windows and
/// tiles have not. True where a sample falls outside the image: that is left to the reader.
bool lightCellInside(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int gridSize,
                     float minContrast, CellSamples& scratch);

}  // namespace OpenCVVelmora
