#pragma once
// Placement of AR objects, or of the AR camera, from a detected marker's pose.
//
// Frames: the detector's camera frame is OpenCV's (x right, y down, z forward); the marker frame
// has its origin at the marker centre, x along the design's top edge, y down its left edge, z into
// the marker, side 1. The scene is left-handed, y up, cameras look along local +z. An AR object's
// local frame has x and y as the marker's and z out of the printed face.
//
// Units: with a marker length L (metres per marker side; 1 keeps marker sides) the marker's
// translation is scaled by L as it enters the scene, and the objects, built one unit per marker
// side, are scaled by L with it. Every point the AR camera sees then lies L times as far along
// the same ray, so the picture does not change.
#include <opencv2/core.hpp>

#include <functional>
#include <string_view>
#include <vector>

#include "detection/MarkerDetector.h"
#include "platform/Log.h"
#include "platform/Math.h"
#include "presentation/MarkerSettings.h"

namespace VelmoraSample {

class ARPlacement {
public:
    // diag(1, -1, 1, 1): detector camera frame <-> AR camera local frame. Its own inverse.
    static Velmora::Mat4 InvertYM();
    // diag(1, 1, -1, 1): marker frame <-> AR object local frame. Its own inverse.
    static Velmora::Mat4 InvertZM();

    // A marker's transformation, element (row, col) kept at row, col, its translation times
    // markerLength.
    static Velmora::Mat4 ToMatrix(const cv::Matx44f& transformation, float markerLength = 1.0f);
    // scale(markerLength): an object's local frame in marker sides to the scene's unit.
    static Velmora::Mat4 MarkerScaleM(float markerLength);

    // ARM = C * invertYM * T * invertZM * S, multiplied left to right: the AR object's
    // local-to-world matrix that shows it on the marker, with C the AR camera's local-to-world
    // matrix, T the marker's transformation and S = MarkerScaleM(markerLength).
    static Velmora::Mat4 ObjectPlacement(const Velmora::Mat4& arCameraToWorld,
                                         const Velmora::Mat4& invertYM,
                                         const Velmora::Mat4& transformationM,
                                         const Velmora::Mat4& invertZM, float markerLength = 1.0f);
    static Velmora::Mat4 ObjectPlacement(const Velmora::Mat4& arCameraToWorld,
                                         const Velmora::Mat4& transformationM);

    // ARM = O * inverse(S) * invertZM * inverse(T) * invertYM: the AR camera's local-to-world
    // matrix under which the object at O (scaled by S, as the scenes build it) appears on the
    // marker, as object placement would show it.
    static Velmora::Mat4 CameraPlacement(const Velmora::Mat4& objectToWorld,
                                         const Velmora::Mat4& invertZM,
                                         const Velmora::Mat4& transformationM,
                                         const Velmora::Mat4& invertYM, float markerLength = 1.0f);
    static Velmora::Mat4 CameraPlacement(const Velmora::Mat4& objectToWorld,
                                         const Velmora::Mat4& transformationM);

    // Which marker places which entry's object. A marker whose pose the solver could not find
    // (hasPose false) stays a detection but places nothing: a zero pose would put the object at
    // the camera.
    using Match = std::function<void(OpenCVVelmora::MarkerSettings& entry,
                                     const OpenCVVelmora::Marker& marker)>;
    // Object mode: for each marker in list order, each entry whose design id is the marker's id,
    // in array order.
    static void ForEachMatch(const OpenCVVelmora::MarkerDetector::MarkerList& markers,
                             const std::vector<OpenCVVelmora::MarkerSettings*>& entries,
                             const Match& place);
    // Camera mode: the first found marker when it shows the first entry's design; else null.
    static const OpenCVVelmora::Marker* CameraModeMarker(
        const OpenCVVelmora::MarkerDetector::MarkerList& markers,
        const std::vector<OpenCVVelmora::MarkerSettings*>& entries);

    // One log entry: `label` followed by the matrix as four tab-separated rows of five decimals.
    static void LogMatrix(Velmora::Log& log, std::string_view label, const Velmora::Mat4& matrix);
};

}  // namespace VelmoraSample
