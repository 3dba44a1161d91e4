/*
 * Carries a live camera screen from start-up to placed objects. Start asks the helper for the
 * camera, and the helper's inited event then builds everything that depends on the frame size:
 * texture, camera model, detector and the optional tracker and smoother. Derived screens poll
 * HasNewFrame, run the detector, and pass MarkersToPlace's result to PlaceObjectsOnMarkers. The
 * detector doubles as the sign that set-up got through, so no frame is processed while it is null.
 * Errors go to the log and the status panel, and Play retries the camera.
 */
#include "presentation/screens/LiveCameraSample.h"

#include <stdexcept>

#include "platform/Engine.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
#include "presentation/ARCameraModel.h"
#include "presentation/ARPlacement.h"
#include "presentation/ARUtils.h"
#include "presentation/screens/MarkerDesigns.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

// A copy keeps the scene's settings; what the handlers build belongs to the original.
LiveCameraSample::LiveCameraSample(const LiveCameraSample& other)
    : Component(other),
      ARCamera(other.ARCamera),
      markerSettings(other.markerSettings),
      mainCamera(other.mainCamera),
      detectorSettings(other.detectorSettings),
      calibration(other.calibration),
      smoothing(other.smoothing),
      tracking(other.tracking),
      markerLength(other.markerLength),
      statusPanel(other.statusPanel),
      noCameraAdvice(other.noCameraAdvice) {}

void LiveCameraSample::Start() {
    webCamToMatHelper = object().GetComponent<WebCamToMatHelper>();
    if (webCamToMatHelper == nullptr) {
        throw std::logic_error(TypeName() + ": its object has no WebCamToMatHelper");
    }
    // Until the camera's first picture the preview shows the background, not a white square.
    auto* renderer = object().GetComponent<Velmora::MeshRenderer>();
    // A renderer that already has a texture is showing a picture, so its colour is left alone.
    if (renderer != nullptr && mainCamera != nullptr && !renderer->material.mainTexture) {
        pictureColor = renderer->material.color;
        renderer->material.color = mainCamera->backgroundColor;
    }
    // Init comes last, so the helper pointer and the saved colour are in place before any helper
    // event can need them.
    webCamToMatHelper->Init();
}

void LiveCameraSample::OnDisable() {
    // The helper is still null if Start did not run or found none.
    if (webCamToMatHelper != nullptr) webCamToMatHelper->Dispose();
}

// Runs again for every camera that gets opened, so everything tied to the old camera or frame size
// is replaced here.
void LiveCameraSample::OnWebCamToMatHelperInited() {
    // A failed rebuild must not leave the previous camera's detector running on the new frames.
    markerDetector.reset();
    if (ARCamera == nullptr) throw std::logic_error(TypeName() + ": ARCamera is not set");
    if (mainCamera == nullptr) throw std::logic_error(TypeName() + ": mainCamera is not set");
    auto* renderer = object().GetComponent<Velmora::MeshRenderer>();
    if (renderer == nullptr) {
        throw std::logic_error(TypeName() + ": the preview quad has no MeshRenderer");
    }
    Velmora::Log& log = engine().log();
    log.Write("OnWebCamToMatHelperInited");

    // The mirror follows the camera opened now (a rear camera after a front one is not
    // mirrored), and is set before the first picture is taken so that it shows the right way.
    webCamToMatHelper->flipHorizontal = webCamToMatHelper->GetCameraDevice().isFrontFacing;
    const cv::Mat* frame = webCamToMatHelper->GetMat();
    if (frame == nullptr) throw std::logic_error(TypeName() + ": the helper gave no frame");

    // Sized from the delivered frame, not from the requested width and height.
    texture = std::make_shared<Velmora::Texture2D>(frame->cols, frame->rows);
    renderer->material.mainTexture = texture;
    // Undoes the background tint from Start, which would otherwise colour the camera picture.
    renderer->material.color = pictureColor;

    // Without a calibration the null pointer selects the model whose focal length is the longer
    // frame side, 640 for a 640 x 480 frame.
    const ARCameraModel model =
        SetUpCameraModel(frame->cols, frame->rows, engine().screen(), transform(), *mainCamera,
                         *ARCamera, log, calibration ? &*calibration : nullptr);
    camMatrix = model.camMatrix;
    distCoeffs = model.distCoeffs;

    // Built after the texture, so a non-null detector also means that UploadFrame has a texture to
    // write to.
    markerDetector = std::make_unique<OpenCVVelmora::MarkerDetector>(camMatrix, distCoeffs,
                                                                     DesignsOf(markerSettings));
    markerDetector->settings = detectorSettings;
    // Poses of the previous camera or frame size are no start for this one's.
    markerSmoother.reset();
    smoothedMarkers.clear();
    // The reset above matters when `smoothing` is now absent: MarkersToPlace looks at the filter,
    // not at the setting, and would go on using an old one. The same holds for the tracker below.
    if (smoothing) markerSmoother.emplace(*smoothing);
    markerTracker.reset();
    if (tracking) {
        // Takes the same camera model and the same design list as the detector, whose markers it
        // is given each frame.
        markerTracker.emplace(camMatrix, distCoeffs, DesignsOf(markerSettings), *tracking);
    }

    invertYM = ARPlacement::InvertYM();
    ARPlacement::LogMatrix(log, "invertYM ", invertYM);
    invertZM = ARPlacement::InvertZM();
    ARPlacement::LogMatrix(log, "invertZM ", invertZM);

    // The first picture is shown at once; its markers follow with the next one.
    UploadFrame(*frame);
    // Reached only if the set-up above did not throw, so an earlier error message stays up when it
    // fails.
    if (statusPanel != nullptr) statusPanel->object().SetActive(false);
}

void LiveCameraSample::OnWebCamToMatHelperDisposed() {
    engine().log().Write("OnWebCamToMatHelperDisposed");
}

void LiveCameraSample::OnBackButton() { engine().LoadScreen(ScreenNames::VelmoraSample); }

void LiveCameraSample::OnWebCamToMatHelperErrorOccurred(WebCamToMatHelper::ErrorCode code) {
    using ErrorCode = WebCamToMatHelper::ErrorCode;
    std::string name, message;
    switch (code) {
        case ErrorCode::CAMERA_DEVICE_NOT_EXIST:
            name = "CAMERA_DEVICE_NOT_EXIST";
            message = "No camera found: " + noCameraAdvice;
            break;
        case ErrorCode::TIMEOUT:
            name = "TIMEOUT";
            message = "The camera sent no picture: close other programs using it and press Play";
            break;
        case ErrorCode::CAMERA_DEVICE_LOST:
            name = "CAMERA_DEVICE_LOST";
            message = "Camera lost: reconnect it and press Play";
            break;
    }
    // Logged before the panel is considered, so a screen without a panel still records the error.
    engine().log().Write("OnWebCamToMatHelperErrorOccurred " + name + " " + message);
    if (statusPanel != nullptr) {
        statusPanel->title = message;
        statusPanel->object().SetActive(true);
    }
}

void LiveCameraSample::OnPlayButton() {
    if (webCamToMatHelper == nullptr) return;
    // After an error the helper is idle: Play tries the camera again.
    if (webCamToMatHelper->IsInited()) {
        webCamToMatHelper->Play();
    } else {
        webCamToMatHelper->Init();
    }
}

void LiveCameraSample::OnPauseButton() {
    if (webCamToMatHelper != nullptr) webCamToMatHelper->Pause();
}

void LiveCameraSample::OnStopButton() {
    if (webCamToMatHelper != nullptr) webCamToMatHelper->Stop();
}

// Keeps the requested size, asks for the opposite facing and names no device. Once the new camera
// starts, the inited handler rebuilds the detector and sets the mirroring for it.
void LiveCameraSample::OnChangeCameraButton() {
    if (webCamToMatHelper == nullptr) return;
    webCamToMatHelper->Init(std::nullopt, webCamToMatHelper->requestWidth,
                            webCamToMatHelper->requestHeight,
                            !webCamToMatHelper->requestIsFrontFacing);
}

// The null tests come first and guard the calls after them. The detector is null before the first
// successful set-up and after a failed one.
bool LiveCameraSample::HasNewFrame() const {
    return webCamToMatHelper != nullptr && markerDetector != nullptr &&
           webCamToMatHelper->IsPlaying() && webCamToMatHelper->DidUpdateThisFrame();
}

// Call it after processFrame on the same frame, since it reads the detector's latest results.
// Tracking comes before smoothing, so held markers are steadied too.
const OpenCVVelmora::MarkerDetector::MarkerList& LiveCameraSample::MarkersToPlace(
    const cv::Mat& frame) {
    const auto& found = markerTracker
                            ? markerTracker->track(frame, markerDetector->getFindMarkers())
                            : markerDetector->getFindMarkers();
    if (!markerSmoother) return found;
    // Kept in a member because the function returns a reference, which must outlive this call.
    smoothedMarkers = markerSmoother->smooth(found, engine().time());
    return smoothedMarkers;
}

// The AR camera must already have its pose for this frame, as its world matrix goes into every
// placement. `transformationM` and `ARM` are overwritten per match and end up holding the last
// one.
void LiveCameraSample::PlaceObjectsOnMarkers(
    const OpenCVVelmora::MarkerDetector::MarkerList& markers) {
    ARPlacement::ForEachMatch(
        markers, markerSettings,
        [this](OpenCVVelmora::MarkerSettings& settings, const OpenCVVelmora::Marker& marker) {
            // The unit must match the one used for the template scales and clip planes: with 0.05
            // m markers, a marker 10 sides away lies at 0.5 m.
            transformationM = ARPlacement::ToMatrix(marker.transformation, markerLength);
            ARM = ARPlacement::ObjectPlacement(ARCamera->transform().LocalToWorldMatrix(), invertYM,
                                               transformationM, invertZM, markerLength);
            // When the entry has no object to give, this marker gets none from it and the
            // remaining matches go on.
            if (Velmora::SceneObject* arObject = settings.getARObject()) {
                ARUtils::SetTransformFromMatrix(arObject->transform(), ARM);
                ShowPlacedObject(*arObject);
            }
        });
}

void LiveCameraSample::ShowPlacedObject(Velmora::SceneObject& arObject) {
    // Screens that hide objects with a delay override this, so placement itself need not know how
    // an object is shown.
    arObject.SetActive(true);
}

// Needs the texture from the inited handler; per-frame callers get that assurance from
// HasNewFrame.
void LiveCameraSample::UploadFrame(const cv::Mat& frame) {
    Velmora::MatToTexture(frame, *texture, webCamToMatHelper->GetBufferColors());
}

}  // namespace VelmoraSample
