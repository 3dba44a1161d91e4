/*
 * Saves a camera model through OpenCV's FileStorage once two checks have passed: a known
 * extension, then a free path. Errors detected here share one helper that puts the path in front,
 * and OpenCV's exceptions are turned into the same type.
 */
#include "calibration/CalibrationWriter.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace VelmoraCalibration {

void writeCalibrationFile(const std::filesystem::path& path, const CameraModel& model,
                          std::optional<double> reprojectionError) {
    const auto fail = [&](const std::string& why) {
        return std::runtime_error("calibration file '" + path.string() + "': " + why);
    };
    std::string extension = path.extension().string();
    // Only the copy is lower-cased, so "cam.YML" is accepted and keeps its name on disk.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".yml" && extension != ".yaml" && extension != ".xml" &&
        extension != ".json") {
        throw fail("the name must end in .yml, .yaml, .xml or .json");
    }
    std::error_code error;
    // A lookup that itself fails counts as taken, so a path of unknown state is not opened for
    // writing.
    if (std::filesystem::exists(path, error) || error) {
        throw fail("already exists; choose another name");
    }
    try {
        cv::FileStorage file(path.string(), cv::FileStorage::WRITE);
        if (!file.isOpened()) throw fail("cannot be written");
        if (model.imageSize) {
            file << "image_width" << model.imageSize->width;
            file << "image_height" << model.imageSize->height;
        }
        file << "camera_matrix" << model.camMatrix;
        file << "distortion_coefficients" << model.distCoeffs;
        if (reprojectionError) file << "avg_reprojection_error" << *reprojectionError;
        // Closing inside the try means an OpenCV exception raised while finishing the file is
        // translated too.
        file.release();
    } catch (const cv::Exception& e) {
        throw fail("cannot be written (" + e.msg + ")");
    }
}

}  // namespace VelmoraCalibration
