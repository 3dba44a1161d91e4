/*
 * Supplies camera intrinsics, either guessed from the picture size or read from an OpenCV
 * calibration file. Reading goes from the file to its top-level map, then to each matrix as finite
 * doubles, and only then to the checks on shape and content, which rely on that element type.
 * Problems in the file are rethrown as a std::runtime_error that names it, while a bad size given
 * to the default model is a std::invalid_argument.
 */
#include "CameraModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace VelmoraTools {

namespace {

std::runtime_error calibrationError(const std::filesystem::path& path, const std::string& problem) {
    return std::runtime_error("calibration file '" + path.string() + "': " + problem);
}

// Built from err and func because what() also carries OpenCV's version and source position.
// Newlines go so that the message stays on one line.
std::string describe(const cv::Exception& e) {
    std::string text = e.err;
    if (!e.func.empty()) text += " (" + e.func + ")";
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The quiet flag makes checkRange return false instead of throwing. NaN and infinity fail the
// range, as does any value of 1e300 or more.
bool allFinite(const cv::Mat& m) { return cv::checkRange(m, true, nullptr, -1e300, 1e300); }

cv::Mat readMatrixNode(const cv::FileStorage& fs, const char* name,
                       const std::filesystem::path& path) {
    const cv::FileNode node = fs[name];
    if (node.empty() || node.isNone())
        throw calibrationError(path, std::string("no '") + name + "'");
    // FileStorage writes a matrix as a map of rows, cols, type and data, so a plain number or list
    // is turned away before the conversion is tried.
    if (!node.isMap()) throw calibrationError(path, std::string("'") + name + "' is not a matrix");
    cv::Mat m;
    try {
        node >> m;
    } catch (const cv::Exception& e) {
        throw calibrationError(
            path, std::string("'") + name + "' is not a readable matrix: " + describe(e));
    }
    if (m.empty()) throw calibrationError(path, std::string("'") + name + "' is empty");
    if (m.channels() != 1)
        throw calibrationError(path, std::string("'") + name + "' has more than one channel");
    cv::Mat asDouble;
    // The file may hold floats or integers; the later at<double> reads are valid only for this
    // type.
    m.convertTo(asDouble, CV_64F);
    if (!allFinite(asDouble))
        throw calibrationError(path, std::string("'") + name + "' holds a non-finite value");
    return asDouble;
}

void checkCameraMatrix(const cv::Mat& k, const std::filesystem::path& path) {
    if (k.rows != 3 || k.cols != 3)
        throw calibrationError(path, "'camera_matrix' is " + std::to_string(k.rows) + " x " +
                                         std::to_string(k.cols) + ", expected 3 x 3");
    if (!(k.at<double>(0, 0) > 0.0) || !(k.at<double>(1, 1) > 0.0))
        throw calibrationError(path, "'camera_matrix' has a non-positive focal length");
    // The comparison is exact, so a matrix scaled to have 2 in the last place is refused, not
    // normalised. The skew at (0, 1) may have any value.
    if (k.at<double>(1, 0) != 0.0 || k.at<double>(2, 0) != 0.0 || k.at<double>(2, 1) != 0.0 ||
        k.at<double>(2, 2) != 1.0)
        throw calibrationError(path,
                               "'camera_matrix' is not of the form [fx s cx; 0 fy cy; 0 0 1]");
}

cv::Mat checkedDistortion(const cv::Mat& d, const std::filesystem::path& path) {
    if (d.rows != 1 && d.cols != 1)
        throw calibrationError(path, "'distortion_coefficients' is not a vector");
    const int n = static_cast<int>(d.total());
    // The counts the pose solver accepts.
    if (n != 4 && n != 5 && n != 8 && n != 12 && n != 14)
        throw calibrationError(path, "'distortion_coefficients' has " + std::to_string(n) +
                                         " values, expected 4, 5, 8, 12 or 14");
    // Rows and columns are both accepted and leave as a column: 1 x 5 becomes 5 x 1. The clone
    // gives the result its own storage.
    return d.reshape(1, n).clone();
}

// An absent entry is allowed and gives nullopt; one that is present but zero, negative or not an
// integer throws.
std::optional<int> readPositiveInt(const cv::FileStorage& fs, const char* name,
                                   const std::filesystem::path& path) {
    const cv::FileNode node = fs[name];
    if (node.empty() || node.isNone()) return std::nullopt;
    if (!node.isInt() || static_cast<int>(node) <= 0)
        throw calibrationError(path, std::string("'") + name + "' is not a positive integer");
    return static_cast<int>(node);
}

std::optional<cv::Size> readImageSize(const cv::FileStorage& fs,
                                      const std::filesystem::path& path) {
    const auto width = readPositiveInt(fs, "image_width", path);
    const auto height = readPositiveInt(fs, "image_height", path);
    // One dimension alone cannot describe a size, so it is an error, while having neither means
    // the size is unknown.
    if (width.has_value() != height.has_value())
        throw calibrationError(path, "has only one of 'image_width' and 'image_height'");
    if (!width) return std::nullopt;
    return cv::Size(*width, *height);
}

}  // namespace

CameraModel defaultCameraModel(cv::Size imageSize) {
    if (imageSize.width <= 0 || imageSize.height <= 0)
        throw std::invalid_argument("camera model: image size " + std::to_string(imageSize.width) +
                                    " x " + std::to_string(imageSize.height) + " is not positive");
    const float larger = static_cast<float>(std::max(imageSize.width, imageSize.height));
    // Takes the longer side as focal length and the middle as principal point: 640 x 480 gives f =
    // 640, cx = 320 and cy = 240. An odd width keeps its half, so 641 gives cx = 320.5.
    const double f = static_cast<double>(static_cast<int>(larger));
    const double cx = static_cast<double>(static_cast<float>(imageSize.width) * 0.5f);
    const double cy = static_cast<double>(static_cast<float>(imageSize.height) * 0.5f);
    CameraModel model;
    model.camMatrix = (cv::Mat_<double>(3, 3) << f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0);
    // Four zero coefficients mean no lens distortion, and four is one of the counts accepted from
    // files as well.
    model.distCoeffs = cv::Mat::zeros(4, 1, CV_64FC1);
    return model;
}

CameraModel readCalibrationFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw calibrationError(path, "no such file");
    cv::FileStorage fs;
    try {
        // This throw is a std::runtime_error, not a cv::Exception, so it passes the catch below
        // unchanged.
        if (!fs.open(path.string(), cv::FileStorage::READ))
            throw calibrationError(path, "cannot be opened");
    } catch (const cv::Exception& e) {
        throw calibrationError(path, "cannot be parsed: " + describe(e));
    }
    // The lookups by name that follow need a map at the top; a file holding a list parses but
    // stops here.
    if (!fs.root().isMap()) throw calibrationError(path, "top level is not a map");
    CameraModel model;
    model.camMatrix = readMatrixNode(fs, "camera_matrix", path);
    checkCameraMatrix(model.camMatrix, path);
    model.distCoeffs = checkedDistortion(readMatrixNode(fs, "distortion_coefficients", path), path);
    model.imageSize = readImageSize(fs, path);
    return model;
}

}  // namespace VelmoraTools
