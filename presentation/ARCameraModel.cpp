#include "presentation/ARCameraModel.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace VelmoraSample {

namespace {

void checkSizes(int w, int h, const Velmora::Screen& screen) {
    if (w <= 0 || h <= 0 || screen.width <= 0 || screen.height <= 0) {
        throw std::invalid_argument("camera model needs positive sizes, got image " +
                                    std::to_string(w) + "x" + std::to_string(h) + " on screen " +
                                    std::to_string(screen.width) + "x" +
                                    std::to_string(screen.height));
    }
}

template <class T>
void logValue(Velmora::Log& log, const char* label, const T& value) {
    std::ostringstream line;
    line << label << value;
    log.Write(line.str());
}

// Angle ratio between a principal point centred in `extent` and the actual one at `centre`.
// Single-precision arctangents, the sum in float and the doubling and division in double, so
// that it matches the field of view the detector's model implies.
double fovScale(double extent, double f, float centreF, double centre, float ff) {
    const float numerator = std::atan(static_cast<float>(extent / (2.0 * f)));
    const float nearSide = std::atan2(centreF, ff);
    const float farSide = std::atan2(static_cast<float>(extent - centre), ff);
    const float denominator = nearSide + farSide;
    return (2.0 * static_cast<double>(numerator)) / static_cast<double>(denominator);
}

// The calibration's camera matrix for w x h pictures: scaled when it was made for another size of
// the same shape.
cv::Mat calibratedMatrix(const VelmoraCalibration::CameraModel& calibration, int w, int h) {
    cv::Mat k;
    calibration.camMatrix.convertTo(k, CV_64FC1);
    if (!calibration.imageSize || *calibration.imageSize == cv::Size(w, h)) return k;
    const cv::Size size = *calibration.imageSize;
    const double sx = static_cast<double>(w) / size.width;
    const double sy = static_cast<double>(h) / size.height;
    if (std::abs(sx - sy) > 0.01 * sx) {
        throw std::invalid_argument("the calibration is for " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height) + " pictures, not " +
                                    std::to_string(w) + "x" + std::to_string(h));
    }
    k.row(0) *= sx;
    k.row(1) *= sy;
    return k;
}

}  // namespace

void SetUpPreview(int w, int h, const Velmora::Screen& screen, Velmora::Transform& previewQuad,
                  Velmora::Log& log) {
    checkSizes(w, h, screen);
    previewQuad.localScale = Velmora::Vec3(static_cast<float>(w), static_cast<float>(h), 1.0f);

    std::ostringstream line;
    line << "Screen.width " << screen.width << " Screen.height " << screen.height
         << " Screen.orientation " << Velmora::OrientationName(screen.orientation);
    log.Write(line.str());
}

ARCameraModel SetUpCameraIntrinsics(int w, int h, const Velmora::Screen& screen,
                                    Velmora::Camera& mainCamera, Velmora::Camera& arCamera,
                                    Velmora::Log& log,
                                    const VelmoraCalibration::CameraModel* calibration) {
    checkSizes(w, h, screen);
    const cv::Mat calibrated = calibration ? calibratedMatrix(*calibration, w, h) : cv::Mat();
    ARCameraModel model;
    const float width = static_cast<float>(w);
    const float height = static_cast<float>(h);
    const float screenWidth = static_cast<float>(screen.width);
    const float screenHeight = static_cast<float>(screen.height);

    // Preview fit: the image spans the screen's width or its height, whichever is tighter.
    model.widthScale = screenWidth / width;
    model.heightScale = screenHeight / height;
    model.fitsWidth = model.widthScale < model.heightScale;
    if (model.fitsWidth) {
        model.orthographicSize = ((width * screenHeight) / screenWidth) * 0.5f;
        model.imageSizeScale = screenHeight / screenWidth;
    } else {
        model.orthographicSize = height * 0.5f;
        model.imageSizeScale = 1.0f;
    }
    mainCamera.orthographicSize = model.orthographicSize;

    // Intrinsics: the detection library's default model, or the calibration's.
    const VelmoraCalibration::CameraModel uncalibrated =
        VelmoraCalibration::defaultCameraModel(cv::Size(w, h));
    model.camMatrix = calibration ? calibrated : uncalibrated.camMatrix;
    const double fx = model.camMatrix.at<double>(0, 0);
    const double fy = model.camMatrix.at<double>(1, 1);
    const float cxf = static_cast<float>(model.camMatrix.at<double>(0, 2));
    const float cyf = static_cast<float>(model.camMatrix.at<double>(1, 2));
    const double cx = static_cast<double>(cxf);
    const double cy = static_cast<double>(cyf);
    logValue(log, "camMatrix ", model.camMatrix);

    if (calibration) {
        calibration->distCoeffs.convertTo(model.distCoeffs, CV_64FC1);
    } else {
        model.distCoeffs = uncalibrated.distCoeffs;
    }
    logValue(log, "distCoeffs ", model.distCoeffs);

    // The image extent that the screen shows, in image pixels, along each axis.
    model.imageSize = cv::Size2d(static_cast<double>(width * model.imageSizeScale),
                                 static_cast<double>(height * model.imageSizeScale));
    const double apertureWidth = 0.0;
    const double apertureHeight = 0.0;
    // OpenCV takes an integer size here; the exact extent is what gets logged and corrected for.
    const cv::Size roundedSize(static_cast<int>(std::lround(model.imageSize.width)),
                               static_cast<int>(std::lround(model.imageSize.height)));
    cv::calibrationMatrixValues(model.camMatrix, roundedSize, apertureWidth, apertureHeight,
                                model.fovx, model.fovy, model.focalLength, model.principalPoint,
                                model.aspectRatio);
    logValue(log, "imageSize ", model.imageSize);
    logValue(log, "apertureWidth ", apertureWidth);
    logValue(log, "apertureHeight ", apertureHeight);
    logValue(log, "fovx ", model.fovx);
    logValue(log, "fovy ", model.fovy);
    logValue(log, "focalLength ", model.focalLength);
    logValue(log, "principalPoint ", model.principalPoint);
    logValue(log, "aspectratio ", model.aspectRatio);

    model.fovXScale = fovScale(model.imageSize.width, fx, cxf, cx, static_cast<float>(fx));
    model.fovYScale = fovScale(model.imageSize.height, fy, cyf, cy, static_cast<float>(fy));
    logValue(log, "fovXScale ", model.fovXScale);
    logValue(log, "fovYScale ", model.fovYScale);

    // When the image spans the screen's width, the screen's height shows w * H / W image pixels,
    // which is imageSize.width: that extent's angle is the AR camera's vertical field of view.
    const double fieldOfView =
        model.fitsWidth ? model.fovXScale * model.fovx : model.fovYScale * model.fovy;
    model.fieldOfView = static_cast<float>(fieldOfView);
    arCamera.fieldOfView = model.fieldOfView;
    return model;
}

ARCameraModel SetUpCameraModel(int w, int h, const Velmora::Screen& screen,
                               Velmora::Transform& previewQuad, Velmora::Camera& mainCamera,
                               Velmora::Camera& arCamera, Velmora::Log& log,
                               const VelmoraCalibration::CameraModel* calibration) {
    checkSizes(w, h, screen);
    if (calibration) calibratedMatrix(*calibration, w, h);  // fails before the preview changes
    SetUpPreview(w, h, screen, previewQuad, log);
    return SetUpCameraIntrinsics(w, h, screen, mainCamera, arCamera, log, calibration);
}

}  // namespace VelmoraSample
