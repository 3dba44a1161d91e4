/*
 * Builds the view and projection matrices and chains them to map a world point to pixels.
 */
#include "platform/Camera.h"

#include <glm/gtc/matrix_transform.hpp>

#include "platform/SceneObject.h"

namespace Velmora {

Mat4 Camera::WorldToCameraMatrix() const { return transform().WorldToLocalMatrix(); }

Mat4 Camera::ProjectionMatrix(float aspect) const {
    if (orthographic) {
        // orthographicSize is half the height, so size 5 at aspect 1.6 gives a half width of 8.
        const float halfWidth = orthographicSize * aspect;
        return glm::orthoLH_NO(-halfWidth, halfWidth, -orthographicSize, orthographicSize,
                               nearClipPlane, farClipPlane);
    }
    return glm::perspectiveLH_NO(glm::radians(fieldOfView), aspect, nearClipPlane, farClipPlane);
}

Vec3 Camera::WorldToScreenPoint(const Vec3& world, const Screen& screen) const {
    const Vec4 view = WorldToCameraMatrix() * Vec4(world, 1.0f);
    const Vec4 clip = ProjectionMatrix(screen.aspect()) * view;
    const Vec3 ndc = Vec3(clip) / clip.w;
    const float x = (ndc.x + 1.0f) * 0.5f * static_cast<float>(screen.width);
    // NDC y points up and pixel y down, hence the flip: NDC (0.5, 0.5) on an 800 x 600 screen
    // lands at (600, 150).
    const float y = (1.0f - ndc.y) * 0.5f * static_cast<float>(screen.height);
    return {x, y, view.z};
}

}  // namespace Velmora
