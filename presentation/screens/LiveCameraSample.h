#pragma once
// What the two live-camera screens share: the fields, the helper's inited and disposed handlers,
// the start and disable routines and the buttons. The screens differ in their per-frame routine.
// Sits on the preview quad, beside a WebCamToMatHelper.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/CameraModel.h"
#include "camera/WebCamToMatHelper.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerSmoother.h"
#include "detection/MarkerTracker.h"
#include "platform/Camera.h"
#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/Texture2D.h"
#include "platform/Ui.h"
#include "presentation/MarkerSettings.h"

namespace VelmoraSample {

class LiveCameraSample : public Velmora::Component {
public:
    // Draws the virtual objects over the preview.
    Velmora::Camera* ARCamera = nullptr;
    // The designs to look for and their object pools, in matching order.
    std::vector<OpenCVVelmora::MarkerSettings*> markerSettings;
    // The orthographic camera that films the preview quad.
    Velmora::Camera* mainCamera = nullptr;
    // How the detector looks for markers; the default is the classic pipeline, the robust preset
    // (MarkerDetector::robustSettings) finds markers in dim or uneven light.
    OpenCVVelmora::MarkerDetector::Settings detectorSettings;
    // The camera's calibration (velmora-calibrate); absent: the f = max(w, h) model.
    std::optional<VelmoraCalibration::CameraModel> calibration;
    // Steadies each marker's pose over the frames before it places anything: less jitter at
    // rest, little lag in motion. Absent (the default): every frame's poses as found.
    std::optional<OpenCVVelmora::MarkerSmoother::Settings> smoothing;
    // Holds a marker that the detector misses in a frame (a shadow, a smear) where its corners
    // went since the last frame, while its cells still read as its design (MarkerTracker, with
    // these settings). Absent (the default): each frame's detections only.
    std::optional<OpenCVVelmora::MarkerTracker::Settings> tracking;
    // Metres per marker side: translations and objects in metres. Default 1: marker sides.
    float markerLength = 1.0f;
    // Where a camera error is shown: the panel's title takes the message and its object is
    // activated; a later start-up hides it again. Null: errors are only logged.
    Velmora::ButtonPanel* statusPanel = nullptr;
    // What the user can do when no camera is found, shown after "No camera found: ".
    std::string noCameraAdvice = "connect a camera and press Play";

    // Stores the helper of this object and starts it.
    void Start() override;
    // Releases the camera when the screen is left.
    void OnDisable() override;

    // Wired in the scene to the helper's OnInitedEvent: builds the display texture, the camera
    // model, the detector and the axis flips for the new frame size.
    void OnWebCamToMatHelperInited();
    // Wired in the scene to the helper's OnDisposedEvent.
    void OnWebCamToMatHelperDisposed();
    // Wired in the scene to the helper's OnErrorOccurredEvent: logs the error and shows what
    // happened and what to do.
    void OnWebCamToMatHelperErrorOccurred(WebCamToMatHelper::ErrorCode code);

    void OnBackButton();
    // Resumes the camera; after a camera error it tries the camera again.
    void OnPlayButton();
    void OnPauseButton();
    void OnStopButton();
    void OnChangeCameraButton();

protected:
    LiveCameraSample() = default;
    LiveCameraSample(const LiveCameraSample& other);

    // A new camera picture to process: the helper plays and delivered one, and the inited
    // handler got as far as building the detector (a handler that failed has reported why).
    bool HasNewFrame() const;
    // The markers of `frame`, just processed, that place objects: the detector's, with
    // `tracking` those held from the last frame after them, and with `smoothing` copies of
    // these with steadied poses. Valid until the next frame.
    const OpenCVVelmora::MarkerDetector::MarkerList& MarkersToPlace(const cv::Mat& frame);
    // Object placement: every marker gets an object of every entry of its design, in list order
    // and then entry order.
    void PlaceObjectsOnMarkers(const OpenCVVelmora::MarkerDetector::MarkerList& markers);
    // Shows an object that was just placed.
    virtual void ShowPlacedObject(Velmora::SceneObject& arObject);
    // The processed frame to the display texture.
    void UploadFrame(const cv::Mat& frame);

    std::shared_ptr<Velmora::Texture2D> texture;
    cv::Mat camMatrix;
    cv::Mat distCoeffs;
    std::unique_ptr<OpenCVVelmora::MarkerDetector> markerDetector;
    Velmora::Mat4 invertYM{1.0f};
    Velmora::Mat4 transformationM{1.0f};
    Velmora::Mat4 invertZM{1.0f};
    Velmora::Mat4 ARM{1.0f};
    WebCamToMatHelper* webCamToMatHelper = nullptr;
    // With `tracking`: the tracker, rebuilt with the detector.
    std::optional<OpenCVVelmora::MarkerTracker> markerTracker;
    // With `smoothing`: the filters, rebuilt with the detector, and this frame's output.
    std::optional<OpenCVVelmora::MarkerSmoother> markerSmoother;
    OpenCVVelmora::MarkerDetector::MarkerList smoothedMarkers;
    // The preview's own colour, put back with the first picture.
    Velmora::Vec4 pictureColor{1.0f};
};

}  // namespace VelmoraSample
