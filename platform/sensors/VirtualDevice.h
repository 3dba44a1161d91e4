#pragma once
// The virtual phone shared by the synthetic camera and the simulated gyroscope: one attitude and
// one screen orientation, so that turning the device turns both the reported attitude and the
// filmed picture.
//
// Frames:
// - attitude(): a unit quaternion (x, y, z, w) in the gyroscope's right-handed device frame, the
//   value a gyroscope backend reports.
// - CameraRotation(): the world rotation the AR camera gets from that attitude,
//   r = Q(90, x) * attitude * Q(180, z), in the scene frame (left-handed, y up, the camera looking
//   along its local +z with local +y up). The synthetic camera films from r, so an AR camera set
//   from the attitude sees the room exactly as the picture shows it.
// The identity attitude is the device lying flat, its back camera looking down; UprightAttitude()
// is the device held up, its camera looking along the world's +z.
//
// Not thread-safe; shared (std::shared_ptr) by the backends that use it.
#include "platform/Math.h"
#include "platform/Screen.h"

namespace Velmora {

// r = Q(90, x) * attitude * Q(180, z).
Quat CameraRotationFromAttitude(const Quat& attitude);
// The inverse: the attitude whose camera rotation is `cameraRotation`.
Quat AttitudeFromCameraRotation(const Quat& cameraRotation);
// The attitude whose camera rotation is the identity (looking along +z, +y up).
Quat UprightAttitude();

class VirtualDevice {
public:
    VirtualDevice() = default;

    // Where the device's camera is, in scene units (world frame).
    Vec3 position{0.0f, 0.0f, 0.0f};
    // How the device is held; picks the camera's reported rotation angle (see SyntheticCamera).
    ScreenOrientation orientation = ScreenOrientation::LandscapeLeft;

    const Quat& attitude() const { return attitude_; }
    // Normalised here. Throws std::invalid_argument for a zero or non-finite quaternion.
    void SetAttitude(const Quat& attitude);

    Quat CameraRotation() const { return CameraRotationFromAttitude(attitude_); }
    void SetCameraRotation(const Quat& cameraRotation);

    // Turns the device as a person holding it would, in degrees: yaw about the world's up axis
    // (positive: the view turns right), then pitch about the camera's right axis (positive: the
    // view tilts up), then roll about the camera's forward axis (positive: the device turns
    // clockwise as its user sees it, so the filmed room turns counter-clockwise on its screen).
    void Turn(float yawDegrees, float pitchDegrees, float rollDegrees);

private:
    Quat attitude_ = UprightAttitude();
};

}  // namespace Velmora
