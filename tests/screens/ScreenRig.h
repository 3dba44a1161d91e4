#pragma once
// The application's screens on the headless engine: a stepped clock, a null renderer, a scripted
// camera (a rear and a front device) and a scripted gyroscope, the real scene builders registered
// under the screens' names, and a memory log sink. Plus the fixtures the screen tests share:
// marker designs, pictures with markers at known poses, and projections that tell whether a
// virtual object is seen on its marker.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "MarkerScene.h"
#include "detection/MarkerDesign.h"
#include "platform/Camera.h"
#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Math.h"
#include "platform/Renderer.h"
#include "platform/SceneObject.h"
#include "platform/Texture2D.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/sensors/ScriptedGyroscope.h"
#include "presentation/MarkerSettings.h"
#include "presentation/scenes/SceneContent.h"

namespace VelmoraScreenTest {

// How close, in screen pixels, an object's face must come to its marker: the 640 x 480 picture
// is shown 1.5 times enlarged on the default 1280 x 720 screen.
inline constexpr float kOnMarker = 3.0f;

// Three well separated marker places, each turned and tilted a little.
inline const VelmoraTest::Pose kLeft = VelmoraTest::facingPose(6, 15, 20, 0, -1.3, -0.6);
inline const VelmoraTest::Pose kRight = VelmoraTest::facingPose(6, -10, 0, 25, 1.3, -0.6);
inline const VelmoraTest::Pose kBottom = VelmoraTest::facingPose(6, 5, -15, 10, 0, 1.0);

// Three distinct designs: two of grid size 5, one of grid size 4.
const std::vector<OpenCVVelmora::MarkerDesign>& TestDesigns();

// The identifier of a design, as its MarkerSettings computes it.
int IdOf(const OpenCVVelmora::MarkerDesign& design);

// The camera devices of every rig, in this order.
inline const std::string kRearCamera = "Rear Camera";
inline const std::string kFrontCamera = "Front Camera";

// A marker of design `design` (an index into the designs it is drawn with) at `pose`.
struct PlacedMarker {
    int design = 0;
    VelmoraTest::Pose pose;
};

// A picture (CV_8UC4, rows top-down) of the markers on a plain light background, as a camera
// with f = max(w, h) and the principal point at the centre sees them: the camera model the
// screens build for that size.
cv::Mat DrawMarkers(cv::Size size, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                    const std::vector<PlacedMarker>& markers);
// The same camera matrix.
cv::Mat PictureCameraMatrix(cv::Size size);
// A texture of a picture (the texture's rows bottom-up).
std::shared_ptr<Velmora::Texture2D> ToTexture(const cv::Mat& rgba);

// What an independent detector finds in `picture`, in its order: lets a test pick a layout whose
// detection order it relies on.
struct FoundMarker {
    int id = -1;
    cv::Point2f centre;  // mean of the corners, picture pixels
};
std::vector<FoundMarker> Detect(const cv::Mat& picture,
                                const std::vector<OpenCVVelmora::MarkerDesign>& designs);
std::vector<int> DetectedIds(const cv::Mat& picture,
                             const std::vector<OpenCVVelmora::MarkerDesign>& designs);
// Of two layouts of TestDesigns() markers on a `size` picture, the one in which the detector
// finds a marker of design `design` first. Throws std::logic_error when neither does.
std::vector<PlacedMarker> FirstFound(cv::Size size, int design, const std::vector<PlacedMarker>& a,
                                     const std::vector<PlacedMarker>& b);

// Screen pixels (x right, y down) of four points.
using ScreenQuad = std::array<cv::Point2f, 4>;
// Where the marker's corners appear on the screen: projected into the picture, laid on the
// preview quad and filmed by the orthographic main camera.
ScreenQuad MarkerOnScreen(const VelmoraTest::Pose& pose, cv::Size picture,
                          const Velmora::SceneObject& previewQuad,
                          const Velmora::Camera& mainCamera, const Velmora::Screen& screen);
// The same for corners given in picture pixels.
ScreenQuad MarkerOnScreen(const VelmoraTest::Quad& corners, cv::Size picture,
                          const Velmora::SceneObject& previewQuad,
                          const Velmora::Camera& mainCamera, const Velmora::Screen& screen);
// Where the AR camera draws the corners (+-0.5, +-0.5, 0) of an object's local frame, the face
// that stands on the marker, in the marker's corner order.
ScreenQuad ObjectOnScreen(const Velmora::SceneObject& object, const Velmora::Camera& arCamera,
                          const Velmora::Screen& screen);
// The same for an object whose local-to-world matrix would be `toWorld`.
ScreenQuad ObjectOnScreen(const Velmora::Mat4& toWorld, const Velmora::Camera& arCamera,
                          const Velmora::Screen& screen);
// Largest distance between corresponding corners.
float QuadDistance(const ScreenQuad& a, const ScreenQuad& b);

// Log helpers. A log entry's label is the known literal it starts with (or the whole entry).
std::string LabelOf(const std::string& entry);
std::vector<std::string> LabelsOf(const std::vector<std::string>& entries);
// The labels the camera-model set-up writes after its screen line, in order.
const std::vector<std::string>& CameraModelLabels();
// What a live screen's start-up logs: the helper's two lines, then the inited handler's.
std::vector<std::string> LiveStartUpLabels();
// The matrix of an entry "<label><four rows>".
Velmora::Mat4 ParseMatrix(const std::string& entry);
// The entries with this label, in order.
std::vector<std::string> EntriesLabelled(const std::vector<std::string>& entries,
                                         const std::string& label);

// The AR screens' start-up shows both sign flips: "invertYM " diag(1, -1, 1) and "invertZM "
// diag(1, 1, -1), each as the first entry of its label.
testing::AssertionResult SignFlipsLogged(const std::vector<std::string>& entries);

// Largest element difference.
float MaxDifference(const Velmora::Mat4& a, const Velmora::Mat4& b);

class ScreenRig {
public:
    // `cameraCapture` and `gyro`, when given, replace the scripted camera and gyroscope (the
    // caller keeps them alive for the rig's lifetime).
    explicit ScreenRig(Velmora::Screen screen = {}, Velmora::CameraCapture* cameraCapture = nullptr,
                       Velmora::Gyroscope* gyro = nullptr);
    ~ScreenRig();
    ScreenRig(const ScreenRig&) = delete;
    ScreenRig& operator=(const ScreenRig&) = delete;

    // What the scene builders read when a screen is loaded; edit it before Open.
    std::shared_ptr<VelmoraSample::SceneContent> content;

    // After the real builder of `screen`, `adjust` runs on the new scene (before its objects are
    // created): for settings the scenes do not offer.
    void Adjust(const std::string& screen, std::function<void(Velmora::Scene&)> adjust);
    // Loads a screen and steps the one frame that switches to it.
    void Open(const std::string& screen);
    void Step(int frames = 1);

    // The first component of type T in the current scene; fails the test (throws) without one.
    template <class T>
    T& Get() const {
        const auto found = engine->scene().template FindComponents<T>();
        if (found.empty()) throw std::logic_error("the scene has no such component");
        return *found.front();
    }
    OpenCVVelmora::MarkerSettings& Settings(std::size_t index) const;
    // Every instance of the pool of entry `index`, in pool order.
    const std::vector<Velmora::SceneObject*>& Pool(std::size_t index) const;
    // Names of the active pool instances of every entry, for readable failures.
    std::vector<std::string> ActiveObjects() const;

    // Entries that report a fault: exceptions caught by the frame loop, failed builds.
    std::vector<std::string> Faults() const;
    std::vector<std::string> LogSince(std::size_t mark) const;
    std::size_t LogMark() const { return log->entries().size(); }

    Velmora::ScriptedCamera camera;
    Velmora::ScriptedGyroscope gyroscope;
    Velmora::NullRenderer renderer;
    std::unique_ptr<Velmora::Engine> engine;
    std::unique_ptr<Velmora::MemoryLogSink> log;
};

}  // namespace VelmoraScreenTest
