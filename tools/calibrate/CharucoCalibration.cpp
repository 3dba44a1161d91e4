/*
 * Collects views of a ChArUco board and solves the camera's intrinsics from them. addView stores
 * the corners and their ids at the same index of two lists, which must therefore grow together.
 * calibrate() only reads these lists, so views can still be added afterwards and the solving
 * repeated.
 */
#include "CharucoCalibration.h"

#include <cmath>
#include <stdexcept>

#include <opencv2/aruco.hpp>

namespace VelmoraTools {

CharucoCalibrator::CharucoCalibrator(const CharucoBoardSpec& spec)
    : m_board(makeCharucoBoard(spec)), m_parameters(cv::aruco::DetectorParameters::create()) {}

int CharucoCalibrator::addView(const cv::Mat& grey) {
    // The first picture fixes the size for all later ones, even if no board is found in it.
    if (m_imageSize.empty()) m_imageSize = grey.size();
    if (grey.size() != m_imageSize) {
        throw std::invalid_argument("a picture of " + std::to_string(grey.cols) + " x " +
                                    std::to_string(grey.rows) + " among pictures of " +
                                    std::to_string(m_imageSize.width) + " x " +
                                    std::to_string(m_imageSize.height));
    }
    std::vector<std::vector<cv::Point2f>> markerCorners;
    std::vector<int> markerIds;
    cv::aruco::detectMarkers(grey, m_board->dictionary, markerCorners, markerIds, m_parameters);
    if (markerIds.empty()) return 0;
    // These are local on purpose: copying a cv::Mat shares its data, so buffers reused between
    // calls could overwrite stored views.
    cv::Mat corners;
    cv::Mat ids;
    const int found =
        cv::aruco::interpolateCornersCharuco(markerCorners, markerIds, grey, m_board, corners, ids);
    // The view is dropped but its count is still returned, so a result above zero does not mean
    // that it was stored.
    if (found < kMinCorners) return found;
    m_corners.push_back(corners);
    m_ids.push_back(ids);
    return found;
}

CharucoCalibrationResult CharucoCalibrator::calibrate(int maxViews) const {
    if (views() < kMinViews) {
        throw std::runtime_error("the board was found in " + std::to_string(views()) +
                                 " picture(s); calibration needs at least " +
                                 std::to_string(kMinViews) + " views of it from different angles");
    }
    std::vector<cv::Mat> corners;
    std::vector<cv::Mat> ids;
    // A maxViews below kMinViews is raised to it, and the count never exceeds the views at hand.
    const int count = std::min(views(), std::max(maxViews, kMinViews));
    for (int i = 0; i < count; ++i) {
        // Spreads the choice over the whole list: 100 views and a count of 40 give the indices 0,
        // 2, 5, 7 and so on up to 97. As count is at most the list's size, no view is taken twice.
        const size_t v = static_cast<size_t>(i) * m_corners.size() / static_cast<size_t>(count);
        corners.push_back(m_corners[v]);
        ids.push_back(m_ids[v]);
    }
    CharucoCalibrationResult result;
    cv::Mat camMatrix;
    cv::Mat distCoeffs;
    result.reprojectionError = cv::aruco::calibrateCameraCharuco(corners, ids, m_board, m_imageSize,
                                                                 camMatrix, distCoeffs);
    // checkRange is false if an element is NaN or infinite, so such a solution is refused before
    // it reaches a file.
    if (!std::isfinite(result.reprojectionError) || !cv::checkRange(camMatrix) ||
        !cv::checkRange(distCoeffs)) {
        throw std::runtime_error("the calibration did not converge; take views from more angles");
    }
    result.model.camMatrix = camMatrix;
    // Makes a single column with one row per coefficient, so a 1 x 5 result becomes 5 x 1.
    result.model.distCoeffs = distCoeffs.reshape(1, static_cast<int>(distCoeffs.total()));
    result.model.imageSize = m_imageSize;
    result.viewsUsed = count;
    return result;
}

}  // namespace VelmoraTools
