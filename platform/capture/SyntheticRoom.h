#pragma once
// The synthetic camera's room: an axis-aligned box drawn by casting one ray per pixel, so the
// pictures hang in surroundings that move with the camera like a real room's.
//
// Conventions as in SyntheticCamera.h: world = the scene frame (left-handed, y up, scene units);
// the camera looks along its local +z with local +y up; pixel coordinates as OpenCV's (origin at
// the centre of the top-left pixel, x right, y down).
#include <opencv2/core.hpp>

#include "platform/Math.h"

namespace Velmora {

// The room around the pictures: an axis-aligned box, scene units. Its surfaces are light (grey
// above 150) with a gentle texture, so only the pictures look like markers.
struct SyntheticRoom {
    float floorY = -1.2f;
    float ceilingY = 1.4f;
    float leftX = -2.5f, rightX = 2.5f;
    float backZ = -2.5f, frontZ = 1.05f;  // the wall ahead is at frontZ
};

// The room as a pinhole camera at `position`, turned by `rotation` (unit), sees it: a CV_8UC4
// picture (r, g, b, a = 255) of `size`, focal length `f` and principal point (cx, cy) in pixels.
// Seen from outside the box, the walls are plain grey. Rows are drawn in parallel; every pixel
// depends only on its coordinates and the arguments, so the result is the same on any machine.
cv::Mat DrawRoom(const SyntheticRoom& room, const Vec3& position, const Quat& rotation,
                 cv::Size size, float f, float cx, float cy);

}  // namespace Velmora
