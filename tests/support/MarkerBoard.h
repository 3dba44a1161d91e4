#pragma once

// Boards of markers that touch at their corners, as printed chessboard-style boards have them:
// every black square is a marker whose ring is the square's edge, every white square is plain.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "MarkerScene.h"
#include "detection/MarkerDesign.h"

namespace VelmoraTest {

struct TouchingBoard {
    /// The board as printed (CV_8UC1), with a white margin one square wide around it.
    cv::Mat picture;
    /// The markers' designs, one per black square, row by row from the top-left square.
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    /// Each marker's outer ring corners in `picture`, in corner order, on the pixel edges
    /// (the picture's outer edge runs through (-0.5, -0.5)).
    std::vector<Quad> corners;
};

/// A `rows` x `columns` board, its top-left square black, of random designs of `gridSize` from
/// `seed`, `cellPixels` per cell.
TouchingBoard makeTouchingBoard(int rows, int columns, int gridSize, int cellPixels,
                                std::uint32_t seed);

/// A `rows` x `columns` chessboard, its top-left square black, whose black squares are plain
/// and whose white squares each hold a marker (random designs of `gridSize` from `seed`,
/// `cellPixels` per cell) inside a white margin of two cells: the calibration boards of OpenCV's
/// aruco module. Its black squares touch at their corners; its markers touch nothing.
TouchingBoard makeChessboardWithMarkers(int rows, int columns, int gridSize, int cellPixels,
                                        std::uint32_t seed);

/// Draws `board` into `frame` (CV_8UC4) so that its picture's outer corners land on
/// `pictureCorners`; returns where each marker's corners land, in the order of `board.corners`.
std::vector<Quad> drawBoardAt(cv::Mat& frame, const TouchingBoard& board,
                              const Quad& pictureCorners);

}  // namespace VelmoraTest
