#pragma once

#include <string>
#include <vector>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core.hpp>

#include "calibration/CameraModel.h"
#include "tools/common/CharucoBoard.h"

namespace VelmoraTools {

struct CharucoCalibrationResult {
    VelmoraCalibration::CameraModel model;  // with the pictures' size
    double reprojectionError = 0;           // root mean square, pixels
    int viewsUsed = 0;
};

// Collects the board's chessboard corners from views of it, then calibrates with OpenCV
// contrib's calibrateCameraCharuco.
class CharucoCalibrator {
public:
    explicit CharucoCalibrator(const CharucoBoardSpec& spec);

    // Finds the board in `grey` (CV_8UC1). Every view must have the size of the first. Returns
    // the number of chessboard corners found; a view with fewer than kMinCorners is not kept.
    // Throws std::invalid_argument for a view of another size.
    int addView(const cv::Mat& grey);

    static constexpr int kMinCorners = 6;
    static constexpr int kMinViews = 4;

    int views() const { return static_cast<int>(m_corners.size()); }

    // Calibrates from the kept views (evenly chosen when there are more than `maxViews`).
    // Throws std::runtime_error when fewer than kMinViews views show the board.
    CharucoCalibrationResult calibrate(int maxViews = 40) const;

private:
    cv::Ptr<cv::aruco::CharucoBoard> m_board;
    cv::Ptr<cv::aruco::DetectorParameters> m_parameters;
    cv::Size m_imageSize;
    std::vector<cv::Mat> m_corners;
    std::vector<cv::Mat> m_ids;
};

}  // namespace VelmoraTools
