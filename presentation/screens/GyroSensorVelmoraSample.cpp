/*
 * Runs the gyro screen on top of the shared live-camera behaviour. On each new camera picture it
 * turns the AR camera, detects markers, hides the objects of the last frame, places those of this
 * one and uploads the picture. Keep-visible objects are shown and hidden through their
 * DelayableSetActive, so a short loss of the marker does not make them vanish.
 */
#include "presentation/screens/GyroSensorVelmoraSample.h"

#include <cmath>
#include <stdexcept>

#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "presentation/DelayableSetActive.h"

namespace VelmoraSample {
namespace {

// Seconds a keep-visible object stays after its marker was last seen.
constexpr float kKeepVisibleSeconds = 0.5f;

}  // namespace

void GyroSensorVelmoraSample::Start() {
    LiveCameraSample::Start();
    if (Velmora::Gyroscope* gyroscope = engine().services().gyroscope) gyroscope->SetEnabled(true);
}

void GyroSensorVelmoraSample::OnDisable() {
    LiveCameraSample::OnDisable();
    if (Velmora::Gyroscope* gyroscope = engine().services().gyroscope) {
        gyroscope->SetEnabled(false);
    }
}

void GyroSensorVelmoraSample::UpdateARCameraTransform() {
    if (ARCamera == nullptr) throw std::logic_error(TypeName() + ": ARCamera is not set");
    // A device without a gyroscope reports the identity attitude.
    const Velmora::Gyroscope* gyroscope = engine().services().gyroscope;
    // Identity attitude leaves the quarter turn after the half turn: the half turn keeps the view
    // direction +z, the quarter turn takes it to -y, so the camera looks straight down. The
    // factors do not commute, so their order matters.
    const Velmora::Quat a = gyroscope != nullptr ? gyroscope->Attitude() : Velmora::IdentityQuat();
    const float h = std::sqrt(0.5f);
    const Velmora::Quat quarterTurnX = Velmora::MakeQuat(h, 0.0f, 0.0f, h);
    const Velmora::Quat halfTurnZ = Velmora::MakeQuat(0.0f, 0.0f, 1.0f, 0.0f);
    ARCamera->transform().SetWorldRotation(quarterTurnX * a * halfTurnZ);
}

void GyroSensorVelmoraSample::Update() {
    if (!HasNewFrame()) return;
    // The camera turns before anything is placed, because object placement reads its world matrix.
    UpdateARCameraTransform();

    const cv::Mat* frame = webCamToMatHelper->GetMat();
    markerDetector->processFrame(*frame, 1);

    // Hiding must come before placing, or the objects just shown would be switched off again.
    HideObjects();
    PlaceObjectsOnMarkers(MarkersToPlace(*frame));
    UploadFrame(*frame);
}

void GyroSensorVelmoraSample::HideObjects() {
    for (auto* settings : markerSettings) {
        if (!settings->shouldNotSetToInactivePerFrame) {
            settings->setAllARObjectsDisable();
            continue;
        }
        Velmora::SceneObject* arObject = settings->getARObject();
        if (arObject == nullptr) continue;
        // A keep-visible object without this component gets no hide request here and stays where
        // it was last placed.
        if (auto* delayable = arObject->GetComponent<DelayableSetActive>()) {
            delayable->SetActive(false, kKeepVisibleSeconds);
        }
    }
}

void GyroSensorVelmoraSample::ShowPlacedObject(Velmora::SceneObject& arObject) {
    // Shown through the component that took the delayed hide, with zero delay; a plain SetActive
    // would bypass it.
    if (auto* delayable = arObject.GetComponent<DelayableSetActive>()) {
        delayable->SetActive(true, 0.0f);
    } else {
        arObject.SetActive(true);
    }
}

}  // namespace VelmoraSample
