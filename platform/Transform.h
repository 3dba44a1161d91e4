#pragma once
// A scene object's transform: local position, rotation and scale relative to its parent.
// Matrices follow platform/Math.h (column vectors, left-handed, y up).
#include "platform/Math.h"

namespace Velmora {

class SceneObject;

class Transform {
public:
    explicit Transform(SceneObject& owner) : owner_(&owner) {}

    Vec3 localPosition{0.0f, 0.0f, 0.0f};
    Quat localRotation = IdentityQuat();
    Vec3 localScale{1.0f, 1.0f, 1.0f};

    Mat4 LocalMatrix() const;         // TRS(localPosition, localRotation, localScale)
    Mat4 LocalToWorldMatrix() const;  // parents' matrices times LocalMatrix()
    Mat4 WorldToLocalMatrix() const;  // inverse of LocalToWorldMatrix()

    Vec3 WorldPosition() const;
    Quat WorldRotation() const;  // product of the parents' local rotations and this one
    // Sets localRotation so that WorldRotation() becomes `rotation`.
    void SetWorldRotation(const Quat& rotation);

    SceneObject& object() const { return *owner_; }

private:
    friend class SceneObject;
    SceneObject* owner_;
};

}  // namespace Velmora
