/*
 * Lays out chessboard-style pictures and records every marker's design and outer corners as it is
 * drawn, so the two lists share one index. Both makers walk the squares row by row and leave one
 * white square around the board. drawBoardAt then warps the picture into a frame and sends the
 * recorded corners through the same perspective, giving a test the true positions to compare with.
 */
#include "MarkerBoard.h"

#include <opencv2/imgproc.hpp>

#include "detection/MarkerImage.h"

namespace VelmoraTest {

TouchingBoard makeTouchingBoard(int rows, int columns, int gridSize, int cellPixels,
                                std::uint32_t seed) {
    CV_Assert(rows > 0 && columns > 0 && gridSize > 0 && cellPixels > 0);
    // The ring adds one cell on each side: gridSize 5 at 4 px per cell gives 7 * 4 = 28 px.
    const int square = (gridSize + 2) * cellPixels;
    TouchingBoard board;
    board.picture = cv::Mat((rows + 2) * square, (columns + 2) * square, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < rows; ++r) {
        // Odd rows start one column in, so black squares meet only at corners: columns 0, 2, 4 in
        // row 0, then 1, 3 in row 1.
        for (int c = r % 2; c < columns; c += 2) {
            OpenCVVelmora::MarkerDesign design =
                randomDesign(gridSize, seed + static_cast<std::uint32_t>(board.designs.size()));
            const cv::Rect place((c + 1) * square, (r + 1) * square, square, square);
            // copyTo writes into the view only while the image is exactly `square` px wide and
            // high; another size would reallocate the temporary view and leave the picture
            // unchanged.
            OpenCVVelmora::drawMarkerImage(design, cellPixels, 0).copyTo(board.picture(place));
            const float left = static_cast<float>(place.x) - 0.5f;
            const float top = static_cast<float>(place.y) - 0.5f;
            board.corners.push_back(squareCorners({left, top}, static_cast<float>(square)));
            board.designs.push_back(std::move(design));
        }
    }
    return board;
}

TouchingBoard makeChessboardWithMarkers(int rows, int columns, int gridSize, int cellPixels,
                                        std::uint32_t seed) {
    CV_Assert(rows > 0 && columns > 0 && gridSize > 0 && cellPixels > 0);
    const int marker = (gridSize + 2) * cellPixels;
    // Two margin cells on each side: gridSize 5 at 4 px gives a 28 px marker in a 44 px square.
    const int square = marker + 4 * cellPixels;
    TouchingBoard board;
    board.picture = cv::Mat((rows + 2) * square, (columns + 2) * square, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const cv::Rect place((c + 1) * square, (r + 1) * square, square, square);
            if ((r + c) % 2 == 0) {
                board.picture(place).setTo(0);
                continue;
            }
            OpenCVVelmora::MarkerDesign design =
                randomDesign(gridSize, seed + static_cast<std::uint32_t>(board.designs.size()));
            const cv::Rect inner(place.x + 2 * cellPixels, place.y + 2 * cellPixels, marker,
                                 marker);
            OpenCVVelmora::drawMarkerImage(design, cellPixels, 0).copyTo(board.picture(inner));
            board.corners.push_back(squareCorners(
                {static_cast<float>(inner.x) - 0.5f, static_cast<float>(inner.y) - 0.5f},
                static_cast<float>(marker)));
            board.designs.push_back(std::move(design));
        }
    }
    return board;
}

std::vector<Quad> drawBoardAt(cv::Mat& frame, const TouchingBoard& board,
                              const Quad& pictureCorners) {
    drawPictureAt(frame, board.picture, pictureCorners);
    const float w = static_cast<float>(board.picture.cols);
    const float h = static_cast<float>(board.picture.rows);
    const cv::Point2f edges[4] = {
        {-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
    // These edges must stay equal to those in drawPictureAt, or the returned corners drift from
    // the drawn pixels.
    const cv::Matx33d toFrame(cv::getPerspectiveTransform(edges, pictureCorners.data()));
    std::vector<Quad> placed;
    for (const Quad& q : board.corners) {
        Quad p;
        for (size_t k = 0; k < 4; ++k) {
            const cv::Vec3d v = toFrame * cv::Vec3d(q[k].x, q[k].y, 1);
            p[k] = cv::Point2f(static_cast<float>(v[0] / v[2]), static_cast<float>(v[1] / v[2]));
        }
        placed.push_back(p);
    }
    return placed;
}

}  // namespace VelmoraTest
