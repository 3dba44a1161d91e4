/*
 * Splits a placement matrix into position, rotation and scale, each read from the columns without
 * regard to the other two. Putting the parts together again gives the same matrix only if it has
 * no shear or mirroring.
 */
#include "presentation/ARUtils.h"

#include <cmath>

namespace VelmoraSample {

using Velmora::At;
using Velmora::Mat4;
using Velmora::Quat;
using Velmora::Vec3;

Vec3 ARUtils::ExtractTranslationFromMatrix(const Mat4& matrix) {
    return Vec3(At(matrix, 0, 3), At(matrix, 1, 3), At(matrix, 2, 3));
}

Quat ARUtils::ExtractRotationFromMatrix(const Mat4& matrix) {
    // Both columns still carry their axis scale here; only their directions matter for the
    // rotation.
    const Vec3 forward(At(matrix, 0, 2), At(matrix, 1, 2), At(matrix, 2, 2));
    const Vec3 up(At(matrix, 0, 1), At(matrix, 1, 1), At(matrix, 2, 1));
    return Velmora::LookRotation(forward, up);
}

Vec3 ARUtils::ExtractScaleFromMatrix(const Mat4& matrix) {
    auto columnLength = [&matrix](int c) {
        float sum = 0.0f;
        // Squaring drops the sign, so diag(1, -1, 1, 1) reports scale (1, 1, 1). Row 3 adds
        // nothing for a placement matrix, where it is 0 in these columns.
        for (int r = 0; r < 4; ++r) sum += At(matrix, r, c) * At(matrix, r, c);
        return std::sqrt(sum);
    };
    return Vec3(columnLength(0), columnLength(1), columnLength(2));
}

void ARUtils::DecomposeMatrix(const Mat4& matrix, Vec3& localPosition, Quat& localRotation,
                              Vec3& localScale) {
    localPosition = ExtractTranslationFromMatrix(matrix);
    localRotation = ExtractRotationFromMatrix(matrix);
    localScale = ExtractScaleFromMatrix(matrix);
}

void ARUtils::SetTransformFromMatrix(Velmora::Transform& transform, const Mat4& matrix) {
    transform.localPosition = ExtractTranslationFromMatrix(matrix);
    transform.localRotation = ExtractRotationFromMatrix(matrix);
    transform.localScale = ExtractScaleFromMatrix(matrix);
}

}  // namespace VelmoraSample
