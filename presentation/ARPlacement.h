#pragma once
// Placement of AR objects, or of the AR camera, from a detected marker's pose.
//
// Frames: the detector's camera frame is OpenCV's (x right, y down, z forward); the marker frame
// has its origin at the marker centre, x along the design's top edge, y down its left edge, z into
// the marker, side 1. The scene is left-handed, y up, cameras look along local +z. An AR object's
// local frame has x and y as the marker's and z out of the printed face.
#include <opencv2/core.hpp>

#include <string_view>

#include "platform/Log.h"
#include "platform/Math.h"

namespace VelmoraSample {

class ARPlacement {
public:
    // diag(1, -1, 1, 1): detector camera frame <-> AR camera local frame. Its own inverse.
    static Velmora::Mat4 InvertYM();
    // diag(1, 1, -1, 1): marker frame <-> AR object local frame. Its own inverse.
    static Velmora::Mat4 InvertZM();

    // A marker's transformation, element (row, col) kept at row, col.
    static Velmora::Mat4 ToMatrix(const cv::Matx44f& transformation);

    // ARM = C * invertYM * T * invertZM, multiplied left to right: the AR object's local-to-world
    // matrix that shows it on the marker, with C the AR camera's local-to-world matrix and T the
    // marker's transformation.
    static Velmora::Mat4 ObjectPlacement(const Velmora::Mat4& arCameraToWorld,
                                         const Velmora::Mat4& invertYM,
                                         const Velmora::Mat4& transformationM,
                                         const Velmora::Mat4& invertZM);
    static Velmora::Mat4 ObjectPlacement(const Velmora::Mat4& arCameraToWorld,
                                         const Velmora::Mat4& transformationM);

    // ARM = O * invertZM * inverse(T) * invertYM: the AR camera's local-to-world matrix under
    // which the object at O appears on the marker, as object placement would show it.
    static Velmora::Mat4 CameraPlacement(const Velmora::Mat4& objectToWorld,
                                         const Velmora::Mat4& invertZM,
                                         const Velmora::Mat4& transformationM,
                                         const Velmora::Mat4& invertYM);
    static Velmora::Mat4 CameraPlacement(const Velmora::Mat4& objectToWorld,
                                         const Velmora::Mat4& transformationM);

    // One log entry: `label` followed by the matrix as four tab-separated rows of five decimals.
    static void LogMatrix(Velmora::Log& log, std::string_view label, const Velmora::Mat4& matrix);
};

}  // namespace VelmoraSample
