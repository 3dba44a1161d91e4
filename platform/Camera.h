#pragma once
// A camera component. It looks along its object's local +z with local +y up (left-handed scene).
// Cameras are drawn in increasing `depth`; each clears as `clearFlags` says and draws every active
// MeshRenderer whose object's layer it sees.
#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/Screen.h"

namespace Velmora {

enum class CameraClear { SolidColor, DepthOnly };

class Camera : public ComponentOf<Camera> {
public:
    bool orthographic = false;
    float orthographicSize = 5.0f;  // half of the visible height, scene units (orthographic)
    float fieldOfView = 60.0f;      // vertical, degrees (perspective)
    float nearClipPlane = 0.3f;     // scene units
    float farClipPlane = 1000.0f;   // scene units
    float depth = 0.0f;             // draw order: lower first
    CameraClear clearFlags = CameraClear::SolidColor;
    Vec4 backgroundColor{0.0f, 0.0f, 0.0f, 1.0f};  // RGBA 0..1, for SolidColor
    unsigned cullingMask = ~0u;  // bit i set: sees objects drawn on layer i (MeshRenderer::layer)

    // World -> camera: the inverse of the object's local-to-world matrix (camera space is
    // left-handed, +z forward, +y up).
    Mat4 WorldToCameraMatrix() const;
    // Camera -> OpenGL clip space (depth -1..1) for the given width / height aspect.
    Mat4 ProjectionMatrix(float aspect) const;
    // Where a world point lands on `screen`, in pixels from the top-left (x right, y down);
    // z is the distance along the view axis in scene units. A point in the camera's own plane
    // (z = 0, perspective) gives non-finite x and y; one behind the camera lands mirrored, z < 0.
    Vec3 WorldToScreenPoint(const Vec3& world, const Screen& screen) const;
};

}  // namespace Velmora
