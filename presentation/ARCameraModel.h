#pragma once
// The camera model that ties the detector's pinhole model to the perspective AR camera, so that
// objects placed from marker poses are drawn on the markers in the preview.
//
// The preview quad is a 1 x 1 quad centred on its origin, filmed by the orthographic main camera;
// after the set-up one scene unit of the quad is one image pixel. Sizes are pixels, angles degrees.
#include <opencv2/core.hpp>

#include "calibration/CameraModel.h"
#include "platform/Camera.h"
#include "platform/Log.h"
#include "platform/Screen.h"
#include "platform/Transform.h"

namespace VelmoraSample {

// What the set-up computed for one image size on one screen. Owns its matrices.
struct ARCameraModel {
    cv::Mat camMatrix;   // 3x3 CV_64FC1: [[f, 0, cx], [0, f, cy], [0, 0, 1]], pixels
    cv::Mat distCoeffs;  // 4x1 CV_64FC1, all 0 (no lens distortion); a calibration's otherwise

    float widthScale = 0.0f;        // W / w
    float heightScale = 0.0f;       // H / h
    bool fitsWidth = false;         // widthScale < heightScale: the image spans the screen's width
    float imageSizeScale = 1.0f;    // H / W when fitsWidth, else 1
    float orthographicSize = 0.0f;  // the main camera's half-height, scene units (image pixels)

    cv::Size2d imageSize;  // (w, h) * imageSizeScale, pixels
    double fovx = 0.0;     // degrees, from calibrationMatrixValues
    double fovy = 0.0;     // degrees, from calibrationMatrixValues
    double focalLength = 0.0;
    cv::Point2d principalPoint;
    double aspectRatio = 0.0;
    double fovXScale = 1.0;  // corrects fovx for a principal point off the centre of imageSize
    double fovYScale = 1.0;  // likewise for fovy

    float fieldOfView = 0.0f;  // the AR camera's vertical field of view that was set, degrees
};

// Sets the quad's local scale to (w, h, 1) and logs the screen's size and orientation.
// Throws std::invalid_argument for a non-positive image or screen size.
void SetUpPreview(int w, int h, const Velmora::Screen& screen, Velmora::Transform& previewQuad,
                  Velmora::Log& log);

// The rest of the set-up for a w x h image on `screen`: fits the preview with the main camera's
// orthographic half-height, builds camMatrix and distCoeffs, and sets the AR camera's vertical
// field of view; logs each value. With a `calibration` its intrinsics (scaled to w x h when it
// was made for another size of the same shape) and distortion replace the f = max(w, h) model.
// Throws std::invalid_argument for a non-positive image or screen size, or a calibration made
// for pictures of another shape, before touching anything.
ARCameraModel SetUpCameraIntrinsics(int w, int h, const Velmora::Screen& screen,
                                    Velmora::Camera& mainCamera, Velmora::Camera& arCamera,
                                    Velmora::Log& log,
                                    const VelmoraCalibration::CameraModel* calibration = nullptr);

// Both of the above, in order.
ARCameraModel SetUpCameraModel(int w, int h, const Velmora::Screen& screen,
                               Velmora::Transform& previewQuad, Velmora::Camera& mainCamera,
                               Velmora::Camera& arCamera, Velmora::Log& log,
                               const VelmoraCalibration::CameraModel* calibration = nullptr);

}  // namespace VelmoraSample
