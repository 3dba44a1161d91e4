#pragma once

// Synthetic camera frames with markers at known places, for tests and benchmarks.
//
// Frames are CV_8UC4 with bytes r, g, b, a (the application's camera frame layout). Coordinates
// are OpenCV's: pixel centres at integers, x right, y down; a picture's outer edge runs through
// (-0.5, -0.5) .. (width - 0.5, height - 0.5).

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

#include "detection/MarkerDesign.h"

namespace VelmoraTest {

/// Four image points in marker corner order: top-left, top-right, bottom-right, bottom-left of
/// the design (clockwise on screen for a marker facing the camera).
using Quad = std::array<cv::Point2f, 4>;

/// A marker pose in the detector's marker frame: centre origin, x along the design's top edge, y
/// down its left edge, z into the marker, side length 1 (the outer edge of the black ring).
/// Maps marker points into OpenCV's camera frame: p_cam = R(rvec) * p + tvec.
struct Pose {
    cv::Vec3d rvec;  ///< Rodrigues rotation vector, radians
    cv::Vec3d tvec;  ///< marker centre in the camera frame, marker-side units
};

/// A marker `distance` side lengths in front of the camera, facing it, centred at
/// (`offsetX`, `offsetY`) side lengths from the optical axis, turned `rollDegrees` clockwise on
/// screen, then tilted `tiltXDegrees` about its own x axis and `tiltYDegrees` about its own y.
Pose facingPose(double distance, double rollDegrees = 0, double tiltXDegrees = 0,
                double tiltYDegrees = 0, double offsetX = 0, double offsetY = 0);

/// The pose with rotation matrix `r` (columns: the marker's x, y, z axes in the camera frame)
/// and translation `t`.
Pose poseFromRt(const cv::Matx33d& r, const cv::Vec3d& t);

/// Pinhole camera matrix (3 x 3 CV_64FC1) with focal length `f` px and the principal point at
/// the frame centre (width / 2, height / 2).
cv::Mat cameraMatrix(double f, cv::Size frameSize);

/// Four zero distortion coefficients (1 x 4 CV_64FC1), as the application passes them.
cv::Mat zeroDistortion();

/// Backgrounds, all CV_8UC4, opaque.
cv::Mat plainBackground(cv::Size size, int grey = 200);
/// A left-to-right grey ramp from `leftGrey` to `rightGrey`: uneven light over the frame.
cv::Mat gradientBackground(cv::Size size, int leftGrey = 230, int rightGrey = 150);
/// Deterministic clutter from `seed`: rectangles (some dark, like marker borders), lines, text,
/// circles and checker patches over a mid-grey ramp. Same seed, same pixels.
cv::Mat clutterBackground(cv::Size size, std::uint32_t seed);
/// That clutter as an adaptive pass sees it: foreground (255) where the grey image lies at least
/// `offset` below its 19 px mean (cv::adaptiveThreshold, mean, inverted). `grey`, when given,
/// receives the grey image.
cv::Mat clutterAdaptiveThreshold(cv::Size size, std::uint32_t seed, double offset,
                                 cv::Mat* grey = nullptr);

/// Multiplies the frame's colour channels by a gain falling linearly from 1 on the left to
/// `rightGain` on the right: a shadow across markers already drawn.
void applyUnevenLight(cv::Mat& frame, double rightGain);

/// Scales the frame's colour channels by `gain` (an underexposed camera: 0.12 turns white 230
/// into 28) and adds Gaussian sensor noise of `noiseSigma` grey levels, deterministic from
/// `seed`.
void applyExposure(cv::Mat& frame, double gain, double noiseSigma = 0, std::uint32_t seed = 1);

/// Smears the frame along a straight line of `lengthPixels` at `angleDegrees` (0: horizontal,
/// clockwise on screen), as a camera moving during the exposure does.
void applyMotionBlur(cv::Mat& frame, double lengthPixels, double angleDegrees = 0);

/// Draws `picture` (CV_8UC1 grey or CV_8UC4 r,g,b,a) into `frame` (CV_8UC4) so that the
/// picture's outer corners (top-left, top-right, bottom-right, bottom-left) land on
/// `pictureCorners`. Bilinear; pixels outside the picture keep the background.
void drawPictureAt(cv::Mat& frame, const cv::Mat& picture, const Quad& pictureCorners);

/// Image positions of the marker frame points (+-halfSide, +-halfSide, 0) in corner order, for a
/// marker at `pose` seen by `camMatrix` without distortion. halfSide 0.5: the marker's corners.
Quad projectCorners(const Pose& pose, const cv::Mat& camMatrix, double halfSide = 0.5);

/// Draws `design` (black ring, one white quiet-zone cell) so that the ring's outer corners land on
/// `markerCorners`. The picture is drawn at a cell size close to the on-screen one, so edges are
/// blurred as a camera would see them.
void drawDesignAt(cv::Mat& frame, const OpenCVVelmora::MarkerDesign& design,
                  const Quad& markerCorners);

/// Draws `design` at `pose`; the ring's outer corners land on projectCorners(pose, camMatrix).
void drawDesign(cv::Mat& frame, const OpenCVVelmora::MarkerDesign& design, const Pose& pose,
                const cv::Mat& camMatrix);

/// An axis-aligned square of side `side` px with its top-left outer corner at `topLeft`, turned
/// `quarterTurns` clockwise quarter turns about its centre: corner k of the result is where the
/// design's corner k lands.
Quad squareCorners(cv::Point2f topLeft, float side, int quarterTurns = 0);

/// The bit grid of `design`: gridSize x gridSize CV_8UC1, 1 = white cell.
cv::Mat bitGrid(const OpenCVVelmora::MarkerDesign& design);

/// The design whose bit grid is `grid` (square CV_8UC1, 1 = white cell).
OpenCVVelmora::MarkerDesign designFromGrid(const cv::Mat& grid);

/// A deterministic random design of `gridSize`.
OpenCVVelmora::MarkerDesign randomDesign(int gridSize, std::uint32_t seed);

/// The 100 x 100 CV_8UC1 canonical image of `design` as the detector's warp would give it for a
/// perfect view: cells of 100 / (gridSize + 2) px from the top-left, black ring included; the
/// few pixels beyond the last cell are white.
cv::Mat canonicalImage(const OpenCVVelmora::MarkerDesign& design);

}  // namespace VelmoraTest
