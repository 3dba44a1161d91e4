/*
 * World matrices and rotations are recomputed on each call by walking from the object up to its
 * root, with nothing cached, so a change to an ancestor shows at once.
 */
#include "platform/Transform.h"

#include "platform/SceneObject.h"

namespace Velmora {

Mat4 Transform::LocalMatrix() const { return TRS(localPosition, localRotation, localScale); }

Mat4 Transform::LocalToWorldMatrix() const {
    Mat4 m = LocalMatrix();
    for (const SceneObject* p = owner_->parent(); p; p = p->parent()) {
        m = p->transform().LocalMatrix() * m;
    }
    return m;
}

Mat4 Transform::WorldToLocalMatrix() const { return Inverse(LocalToWorldMatrix()); }

Vec3 Transform::WorldPosition() const { return Vec3(LocalToWorldMatrix()[3]); }

Quat Transform::WorldRotation() const {
    Quat q = localRotation;
    for (const SceneObject* p = owner_->parent(); p; p = p->parent()) {
        q = p->transform().localRotation * q;
    }
    return q;
}

void Transform::SetWorldRotation(const Quat& rotation) {
    const SceneObject* parent = owner_->parent();
    // The parent's world rotation P multiplies from the left in WorldRotation(), so its inverse
    // cancels it: P * (P^-1 * rotation) = rotation.
    localRotation =
        parent ? glm::inverse(parent->transform().WorldRotation()) * rotation : rotation;
}

}  // namespace Velmora
