/*
 * Runs the whole marker pipeline once, inside Start, on a still picture. The picture is copied
 * from the texture to a cv::Mat, the camera model is set up from its size, and the detector
 * searches it with the designs taken from markerSettings. The markers found then either move the
 * AR camera or place the objects, and the picture goes to the preview quad as a new texture. The
 * detector is local to Start, so nothing is detected again later.
 */
#include "presentation/screens/Texture2DVelmoraSample.h"

#include <stdexcept>
#include <string>

#include "detection/MarkerDetector.h"
#include "platform/Engine.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
#include "presentation/ARCameraModel.h"
#include "presentation/ARPlacement.h"
#include "presentation/ARUtils.h"
#include "presentation/screens/MarkerDesigns.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {
namespace {

using Velmora::Mat4;

// Text for the log, rows before columns: a 640 x 480 RGBA picture gives "Mat [ 480*640*CV_8UC4,
// isCont=true ]".
std::string DescribeMat(const cv::Mat& mat) {
    return "Mat [ " + std::to_string(mat.rows) + "*" + std::to_string(mat.cols) + "*" +
           cv::typeToString(mat.type()) + ", isCont=" + (mat.isContinuous() ? "true" : "false") +
           " ]";
}

}  // namespace

void Texture2DVelmoraSample::Start() {
    if (!imgTexture) throw std::logic_error("Texture2DVelmoraSample: imgTexture is not set");
    if (ARCamera == nullptr) throw std::logic_error("Texture2DVelmoraSample: ARCamera is not set");
    if (mainCamera == nullptr) {
        throw std::logic_error("Texture2DVelmoraSample: mainCamera is not set");
    }
    // Looked up before the detection work, so that a wrongly built scene fails at once and not
    // after the picture has been analysed.
    auto* renderer = object().GetComponent<Velmora::MeshRenderer>();
    if (renderer == nullptr) {
        throw std::logic_error("Texture2DVelmoraSample: the preview quad has no MeshRenderer");
    }
    Velmora::Log& log = engine().log();
    const Velmora::Screen& screen = engine().screen();

    SetUpPreview(imgTexture->width(), imgTexture->height(), screen, transform(), log);

    // cv::Mat takes rows first, so the height comes before the width.
    cv::Mat imgMat(imgTexture->height(), imgTexture->width(), CV_8UC4);
    Velmora::TextureToMat(*imgTexture, imgMat);
    log.Write("imgMat dst ToString " + DescribeMat(imgMat));

    // The optional calibration is handed over as a pointer; null stands for "no calibration". The
    // detector below is built from the matrices of this model, so this call has to come first.
    const ARCameraModel model =
        SetUpCameraIntrinsics(imgMat.cols, imgMat.rows, screen, *mainCamera, *ARCamera, log,
                              calibration ? &*calibration : nullptr);

    OpenCVVelmora::MarkerDetector detector(model.camMatrix, model.distCoeffs,
                                           DesignsOf(markerSettings));
    // Assigned before processFrame, so that the one analysis runs with the screen's settings.
    detector.settings = detectorSettings;
    detector.processFrame(imgMat, 1);

    // Disable the objects first; the branches below then activate only those that belong to a
    // marker found.
    for (auto* settings : markerSettings) settings->setAllARObjectsDisable();

    const auto& markers = detector.getFindMarkers();
    if (shouldMoveARCamera) {
        // Without a suitable marker the AR camera stays where it is and no object is activated.
        if (const auto* marker = ARPlacement::CameraModeMarker(markers, markerSettings)) {
            const Mat4 transformationM =
                ARPlacement::ToMatrix(marker->transformation, markerLength);
            ARPlacement::LogMatrix(log, "transformationM ", transformationM);
            const Mat4 invertZM = ARPlacement::InvertZM();
            ARPlacement::LogMatrix(log, "invertZM ", invertZM);
            const Mat4 invertYM = ARPlacement::InvertYM();
            ARPlacement::LogMatrix(log, "invertYM ", invertYM);

            if (Velmora::SceneObject* arObject = markerSettings[0]->getARObject()) {
                // The object keeps its own place in this mode. Its world matrix goes into the
                // product, and the result becomes the camera's transform.
                const Mat4 ARM =
                    ARPlacement::CameraPlacement(arObject->transform().LocalToWorldMatrix(),
                                                 invertZM, transformationM, invertYM, markerLength);
                ARPlacement::LogMatrix(log, "ARM ", ARM);
                arObject->SetActive(true);
                ARUtils::SetTransformFromMatrix(ARCamera->transform(), ARM);
            }
        }
    } else {
        ARPlacement::ForEachMatch(
            markers, markerSettings,
            [&](OpenCVVelmora::MarkerSettings& settings, const OpenCVVelmora::Marker& marker) {
                const Mat4 transformationM =
                    ARPlacement::ToMatrix(marker.transformation, markerLength);
                ARPlacement::LogMatrix(log, "transformationM ", transformationM);
                const Mat4 invertYM = ARPlacement::InvertYM();
                ARPlacement::LogMatrix(log, "invertYM ", invertYM);
                const Mat4 invertZM = ARPlacement::InvertZM();
                ARPlacement::LogMatrix(log, "invertZM ", invertZM);
                // The reverse of camera mode: the AR camera's world matrix is the starting point
                // and the result is the object's transform.
                const Mat4 ARM =
                    ARPlacement::ObjectPlacement(ARCamera->transform().LocalToWorldMatrix(),
                                                 invertYM, transformationM, invertZM, markerLength);
                ARPlacement::LogMatrix(log, "ARM ", ARM);

                // A match may have no object to show; it is then logged but not placed.
                if (Velmora::SceneObject* arObject = settings.getARObject()) {
                    ARUtils::SetTransformFromMatrix(arObject->transform(), ARM);
                    arObject->SetActive(true);
                }
            });
    }

    // The picture goes into a texture of its own, so the assigned imgTexture is not overwritten
    // here.
    auto texture = std::make_shared<Velmora::Texture2D>(imgMat.cols, imgMat.rows);
    Velmora::MatToTexture(imgMat, *texture);
    renderer->material.mainTexture = texture;
}

void Texture2DVelmoraSample::OnBackButton() { engine().LoadScreen(ScreenNames::VelmoraSample); }

}  // namespace VelmoraSample
