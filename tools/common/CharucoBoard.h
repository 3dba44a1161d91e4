#pragma once

#include <string>

#include <opencv2/aruco/charuco.hpp>

namespace VelmoraTools {

// A ChArUco board: a chessboard of squaresX x squaresY squares with an aruco marker in every
// white square. Lengths in metres (any unit works; a calibration does not depend on it).
struct CharucoBoardSpec {
    int squaresX = 5;
    int squaresY = 7;
    double squareLength = 0.03;
    double markerLength = 0.015;
    std::string dictionary = "aruco:DICT_4X4_50";
};

// The board of `spec`, as OpenCV's aruco module builds it. Throws std::invalid_argument naming
// the problem: fewer than 2 squares a side, lengths not positive, markers not smaller than the
// squares, a name that is not an aruco dictionary, or more white squares than it has markers.
cv::Ptr<cv::aruco::CharucoBoard> makeCharucoBoard(const CharucoBoardSpec& spec);

// The board's picture as aruco draws it, `pixelsPerSquare` pixels to a square (CV_8UC1).
cv::Mat drawCharucoBoard(const CharucoBoardSpec& spec, int pixelsPerSquare);

}  // namespace VelmoraTools
