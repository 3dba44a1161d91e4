#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

/// One detected marker, and the identification functions that work on bit grids.
///
/// Bit grid: a square grid of bytes, row-major, 1 = white cell, 0 = black cell (the inverse of
/// `MarkerDesign::data`). A grid read from an image, and a design grid as the detector holds it,
/// are both `CV_8UC1` matrices of `gridSize` x `gridSize`.
///
/// A `Marker` is created by `MarkerDetector` and shared with callers through `std::shared_ptr`;
/// the detector never touches a reported marker again, so a caller may keep it as long as it likes.
class Marker {
public:
    /// The marker's id (see `mat2id`); -1 while not identified.
    int id = -1;
    /// Index of the design that matched, in the order the detector's designs were given (two
    /// designs may share an `id`; this says which one it was); -1 while not identified.
    int design = -1;
    /// Cells that differed from the design and were corrected (only with the detector's opt-in
    /// `maxCorrectionBits`); 0 for an exact match.
    int correctedBits = 0;
    /// Pose of the marker relative to the camera: element (row, col) of [R | t; 0 0 0 1], mapping
    /// a point of the marker frame (centre origin, x along the design's top edge, y down its left
    /// edge, z into the marker, side length 1) to OpenCV's camera frame. All zero until the pose
    /// step writes it.
    cv::Matx44f transformation = cv::Matx44f::zeros();
    /// Whether `transformation` holds a pose: false until the pose step, and false when the
    /// solver reported failure or gave a non-finite result (`transformation` is then all zero).
    bool hasPose = false;
    /// The four corners in the detector's input image, pixels (x right, y down). Once identified,
    /// entry 0 is the design's top-left corner, then top-right, bottom-right, bottom-left
    /// (clockwise on screen).
    std::vector<cv::Point> points;
    /// The same four corners as the detector refined them, before truncation to `points`; in
    /// pixels, same order. Empty for a marker the detector has not refined.
    std::vector<cv::Point2f> subPixelPoints;

    /// `inMat` (square `CV_8UC1`) turned a quarter turn clockwise, as a new matrix.
    /// Throws std::invalid_argument for a non-square or non-`CV_8UC1` matrix.
    static cv::Mat rotate(const cv::Mat& inMat);

    /// Number of cells in which the first n * n bytes of `bits` (row-major) differ from the n x n
    /// `markerDesign`. Throws std::invalid_argument when `bits` is too small or of another type.
    static int hammDistMarker(const cv::Mat& bits, const cv::Mat& markerDesign);

    /// The id of a square bit grid: each row's value starts at the row index, takes one bit per
    /// cell (the first cell shares bit 0 with the row index), and the row values are XOR-ed.
    /// Bits shifted beyond 32 are lost. Throws std::invalid_argument for a non-`CV_8UC1` matrix.
    static int mat2id(const cv::Mat& bits);

    /// Identifies the canonical grey image of a candidate (`CV_8UC1`, square) against one design.
    /// Binarises `markerImage` in place (Otsu), rejects a white border cell, and searches the four
    /// orientations. Returns the design's id on an exact match, else -1. `nRotations` receives, as
    /// its single element, the number of clockwise quarter turns that turn the read grid into the
    /// design (lowest on ties); it is left untouched when the border rejects the image.
    /// Throws std::invalid_argument when the image is empty, not `CV_8UC1`, or smaller than one
    /// pixel per cell, or the design is not a square `CV_8UC1` grid.
    static int getMarkerId(cv::Mat& markerImage, std::vector<int>& nRotations,
                           const cv::Mat& markerDesign);

    /// Draws the closed outline of `points` (corner 0 to 1, 1 to 2, 2 to 3, 3 to 0) on `image`,
    /// thickness 2, anti-aliased. Throws std::invalid_argument unless `points` holds 4 corners.
    void drawContour(cv::Mat& image, const cv::Scalar& color) const;
};

}  // namespace OpenCVVelmora
