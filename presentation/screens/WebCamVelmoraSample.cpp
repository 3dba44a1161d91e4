/*
 * Handles one live camera picture per Update, in a fixed order: detect, disable the old objects,
 * place by the chosen mode, upload the picture. Calls without a new picture return early and leave
 * the last result on the screen.
 */
#include "presentation/screens/WebCamVelmoraSample.h"

#include "platform/SceneObject.h"
#include "presentation/ARPlacement.h"
#include "presentation/ARUtils.h"

namespace VelmoraSample {

void WebCamVelmoraSample::Update() {
    if (!HasNewFrame()) return;
    const cv::Mat* frame = webCamToMatHelper->GetMat();
    markerDetector->processFrame(*frame, 1);

    for (auto* settings : markerSettings) settings->setAllARObjectsDisable();

    const auto& markers = MarkersToPlace(*frame);
    if (shouldMoveARCamera) {
        MoveARCameraToFirstMarker(markers);
    } else {
        PlaceObjectsOnMarkers(markers);
    }
    // Runs in both modes and also when no marker was matched, so the preview keeps following the
    // camera.
    UploadFrame(*frame);
}

void WebCamVelmoraSample::MoveARCameraToFirstMarker(
    const OpenCVVelmora::MarkerDetector::MarkerList& markers) {
    const OpenCVVelmora::Marker* marker = ARPlacement::CameraModeMarker(markers, markerSettings);
    // The AR camera keeps its last pose, while the objects stay disabled by Update.
    if (marker == nullptr) return;
    transformationM = ARPlacement::ToMatrix(marker->transformation, markerLength);
    Velmora::SceneObject* arObject = markerSettings[0]->getARObject();
    if (arObject == nullptr) return;
    ARM = ARPlacement::CameraPlacement(arObject->transform().LocalToWorldMatrix(), invertZM,
                                       transformationM, invertYM, markerLength);
    arObject->SetActive(true);
    ARUtils::SetTransformFromMatrix(ARCamera->transform(), ARM);
}

}  // namespace VelmoraSample
