#pragma once
// Stateless helpers that turn a 4x4 placement matrix into a transform's local values.
// Matrices follow platform/Math.h: single precision, column vectors, translation in column 3.
#include "platform/Math.h"
#include "platform/Transform.h"

namespace VelmoraSample {

class ARUtils {
public:
    // Column 3: (m03, m13, m23).
    static Velmora::Vec3 ExtractTranslationFromMatrix(const Velmora::Mat4& matrix);

    // The look rotation with forward = column 2 and up = column 1; column 0 is not read, so a
    // mirroring matrix yields the rotation with the same z and y directions. Exact for a rotation
    // times a positive scale per axis. Degenerate columns give the identity.
    static Velmora::Quat ExtractRotationFromMatrix(const Velmora::Mat4& matrix);

    // Lengths of columns 0, 1 and 2, each over all four rows. Never negative.
    static Velmora::Vec3 ExtractScaleFromMatrix(const Velmora::Mat4& matrix);

    static void DecomposeMatrix(const Velmora::Mat4& matrix, Velmora::Vec3& localPosition,
                                Velmora::Quat& localRotation, Velmora::Vec3& localScale);

    // Writes local position, then local rotation, then local scale. These are parent-relative,
    // so a world placement matrix lands right only under parents with an identity world transform.
    static void SetTransformFromMatrix(Velmora::Transform& transform, const Velmora::Mat4& matrix);
};

}  // namespace VelmoraSample
