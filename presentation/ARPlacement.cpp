/*
 * Builds the matrices that put a virtual object on a detected marker, or the AR camera around a
 * fixed object, and picks the markers that may do so. ToMatrix brings a pose into the scene's
 * unit, and ObjectPlacement or CameraPlacement chains it with the two axis flips. Nothing is
 * remembered between these steps, so the caller must pass both the same markerLength.
 */
#include "presentation/ARPlacement.h"

#include <string>

namespace VelmoraSample {

using Velmora::Mat4;

Mat4 ARPlacement::InvertYM() {
    return Velmora::TRS(Velmora::Vec3(0.0f), Velmora::IdentityQuat(),
                        Velmora::Vec3(1.0f, -1.0f, 1.0f));
}

Mat4 ARPlacement::InvertZM() {
    return Velmora::TRS(Velmora::Vec3(0.0f), Velmora::IdentityQuat(),
                        Velmora::Vec3(1.0f, 1.0f, -1.0f));
}

Mat4 ARPlacement::ToMatrix(const cv::Matx44f& transformation, float markerLength) {
    Mat4 m(0.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) Velmora::At(m, r, c) = transformation(r, c);
    }
    // Only the translation carries a length: with markerLength 0.05, an offset of (2, 1, 5) marker
    // sides becomes (0.1, 0.05, 0.25), and the rotation is untouched.
    for (int r = 0; r < 3; ++r) Velmora::At(m, r, 3) *= markerLength;
    return m;
}

Mat4 ARPlacement::MarkerScaleM(float markerLength) {
    return Velmora::TRS(Velmora::Vec3(0.0f), Velmora::IdentityQuat(), Velmora::Vec3(markerLength));
}

Mat4 ARPlacement::ObjectPlacement(const Mat4& arCameraToWorld, const Mat4& invertYM,
                                  const Mat4& transformationM, const Mat4& invertZM,
                                  float markerLength) {
    // A point meets the factors from right to left: scale, z flip, marker pose, y flip, camera.
    // The two flips cancel each other's mirroring.
    return arCameraToWorld * invertYM * transformationM * invertZM * MarkerScaleM(markerLength);
}

Mat4 ARPlacement::ObjectPlacement(const Mat4& arCameraToWorld, const Mat4& transformationM) {
    return ObjectPlacement(arCameraToWorld, InvertYM(), transformationM, InvertZM());
}

Mat4 ARPlacement::CameraPlacement(const Mat4& objectToWorld, const Mat4& invertZM,
                                  const Mat4& transformationM, const Mat4& invertYM,
                                  float markerLength) {
    // Object placement undone factor by factor in reverse order. The flips are used as they are,
    // and markerLength must not be 0.
    return objectToWorld * MarkerScaleM(1.0f / markerLength) * invertZM *
           Velmora::Inverse(transformationM) * invertYM;
}

Mat4 ARPlacement::CameraPlacement(const Mat4& objectToWorld, const Mat4& transformationM) {
    return CameraPlacement(objectToWorld, InvertZM(), transformationM, InvertYM());
}

void ARPlacement::ForEachMatch(const OpenCVVelmora::MarkerDetector::MarkerList& markers,
                               const std::vector<OpenCVVelmora::MarkerSettings*>& entries,
                               const Match& place) {
    for (const auto& marker : markers) {
        if (!marker->hasPose) continue;
        for (auto* entry : entries) {
            if (marker->id == entry->getMarkerId()) place(*entry, *marker);
        }
    }
}

const OpenCVVelmora::Marker* ARPlacement::CameraModeMarker(
    const OpenCVVelmora::MarkerDetector::MarkerList& markers,
    const std::vector<OpenCVVelmora::MarkerSettings*>& entries) {
    if (markers.empty() || entries.empty()) return nullptr;
    // Only the two front elements are compared; a match further down either list is not looked
    // for.
    const OpenCVVelmora::Marker& first = *markers.front();
    if (!first.hasPose || first.id != entries.front()->getMarkerId()) return nullptr;
    return &first;
}

void ARPlacement::LogMatrix(Velmora::Log& log, std::string_view label, const Mat4& matrix) {
    std::string entry(label);
    entry += Velmora::FormatMatrix(matrix);
    log.Write(entry);
}

}  // namespace VelmoraSample
