/*
 * Draws marker pictures, works out where markers and virtual objects land on the screen, sorts log
 * entries by label and steps the real screens for the tests. MarkerOnScreen goes through the
 * preview quad and the main camera, ObjectOnScreen through the AR camera, and QuadDistance
 * compares the two results corner by corner. ScreenRig registers the scenes when it is built;
 * Adjust may then replace one, Open loads a screen and Step advances it. Faults covers the log
 * since construction, while LogSince starts at a mark.
 */
#include "ScreenRig.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "DesignRows.h"
#include "MathExpect.h"
#include "detection/MarkerDetector.h"
#include "detection/PinholeModel.h"
#include "platform/Scene.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraScreenTest {

namespace Names = VelmoraSample::ScreenNames;
using Velmora::Vec3;
using Velmora::Vec4;

// The order matters: the rig copies this list into its scene content, so index i is the design of
// entry i, and PlacedMarker::design indexes the same list in the screen tests.
const std::vector<OpenCVVelmora::MarkerDesign>& TestDesigns() {
    static const std::vector<OpenCVVelmora::MarkerDesign> designs = {
        VelmoraTest::designOf({"01111", "10001", "01000", "01000", "01000"}),
        VelmoraTest::designOf({"10010", "01101", "11000", "00111", "10100"}),
        VelmoraTest::designOf({"0111", "1001", "0100", "1100"}),
    };
    return designs;
}

int IdOf(const OpenCVVelmora::MarkerDesign& design) {
    OpenCVVelmora::MarkerSettings settings;
    settings.markerDesign = design;
    return settings.getMarkerId();
}

cv::Mat PictureCameraMatrix(cv::Size size) {
    return cv::Mat(OpenCVVelmora::defaultCameraMatrix(size));
}

cv::Mat DrawMarkers(cv::Size size, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                    const std::vector<PlacedMarker>& markers) {
    cv::Mat picture = VelmoraTest::plainBackground(size, 210);
    const cv::Mat camera = PictureCameraMatrix(size);
    // Markers are drawn in list order, later ones over earlier ones where they overlap. A design
    // index out of range throws std::out_of_range; a negative one becomes a huge unsigned number
    // and throws as well.
    for (const PlacedMarker& m : markers) {
        VelmoraTest::drawDesign(picture, designs.at(static_cast<std::size_t>(m.design)), m.pose,
                                camera);
    }
    return picture;
}

std::shared_ptr<Velmora::Texture2D> ToTexture(const cv::Mat& rgba) {
    auto texture = std::make_shared<Velmora::Texture2D>(rgba.cols, rgba.rows);
    Velmora::MatToTexture(rgba, *texture);
    return texture;
}

std::vector<FoundMarker> Detect(const cv::Mat& picture,
                                const std::vector<OpenCVVelmora::MarkerDesign>& designs) {
    OpenCVVelmora::MarkerDetector detector(PictureCameraMatrix(picture.size()),
                                           VelmoraTest::zeroDistortion(), designs);
    detector.processFrame(picture, 1);
    std::vector<FoundMarker> found;
    for (const auto& marker : detector.getFindMarkers()) {
        cv::Point2f centre(0.0f, 0.0f);
        // Each of the four corners adds a quarter of itself. The whole-pixel corners become float
        // before scaling, so x values 10, 11, 11, 10 give 10.5 and not a rounded number.
        for (const cv::Point& p : marker->points) centre += cv::Point2f(p) * 0.25f;
        found.push_back({marker->id, centre});
    }
    return found;
}

std::vector<int> DetectedIds(const cv::Mat& picture,
                             const std::vector<OpenCVVelmora::MarkerDesign>& designs) {
    std::vector<int> ids;
    for (const FoundMarker& m : Detect(picture, designs)) ids.push_back(m.id);
    return ids;
}

std::vector<PlacedMarker> FirstFound(cv::Size size, int design, const std::vector<PlacedMarker>& a,
                                     const std::vector<PlacedMarker>& b) {
    const int id = IdOf(TestDesigns().at(static_cast<std::size_t>(design)));
    // Tries a before b, so a wins when both show the design first. The test for an empty list has
    // to precede front(), which needs at least one element.
    for (const auto* layout : {&a, &b}) {
        const std::vector<int> ids =
            DetectedIds(DrawMarkers(size, TestDesigns(), *layout), TestDesigns());
        if (!ids.empty() && ids.front() == id) return *layout;
    }
    throw std::logic_error("neither layout shows that design first");
}

namespace {

cv::Point2f ToPoint(const Vec3& screenPoint) { return {screenPoint.x, screenPoint.y}; }

// The fourth coordinate is 1 so that the matrix's translation counts. It is dropped afterwards
// without a division, which suits local-to-world matrices but not a perspective projection.
Vec3 TransformPoint(const Velmora::Mat4& m, const Vec3& p) { return Vec3(m * Vec4(p, 1.0f)); }

}  // namespace

ScreenQuad MarkerOnScreen(const VelmoraTest::Pose& pose, cv::Size picture,
                          const Velmora::SceneObject& previewQuad,
                          const Velmora::Camera& mainCamera, const Velmora::Screen& screen) {
    return MarkerOnScreen(VelmoraTest::projectCorners(pose, PictureCameraMatrix(picture)), picture,
                          previewQuad, mainCamera, screen);
}

ScreenQuad MarkerOnScreen(const VelmoraTest::Quad& corners, cv::Size picture,
                          const Velmora::SceneObject& previewQuad,
                          const Velmora::Camera& mainCamera, const Velmora::Screen& screen) {
    const Velmora::Mat4 quadToWorld = previewQuad.transform().LocalToWorldMatrix();
    ScreenQuad out;
    // Picture pixels become quad coordinates from -0.5 to 0.5, with y turned over because rows
    // count downwards. In a 640 x 480 picture, pixel (0, 0) becomes (-0.5, 0.5) and (320, 240)
    // becomes (0, 0).
    for (std::size_t i = 0; i < 4; ++i) {
        // The unit quad shows the picture with its top row at local +y.
        const Vec3 local(corners[i].x / static_cast<float>(picture.width) - 0.5f,
                         0.5f - corners[i].y / static_cast<float>(picture.height), 0.0f);
        out[i] = ToPoint(mainCamera.WorldToScreenPoint(TransformPoint(quadToWorld, local), screen));
    }
    return out;
}

ScreenQuad ObjectOnScreen(const Velmora::SceneObject& object, const Velmora::Camera& arCamera,
                          const Velmora::Screen& screen) {
    return ObjectOnScreen(object.transform().LocalToWorldMatrix(), arCamera, screen);
}

ScreenQuad ObjectOnScreen(const Velmora::Mat4& toWorld, const Velmora::Camera& arCamera,
                          const Velmora::Screen& screen) {
    // QuadDistance pairs corners by index, so this order must match that of the projected marker
    // corners. Starting at another corner would report a large distance for an object exactly on
    // its marker.
    static const std::array<Vec3, 4> face = {Vec3(-0.5f, -0.5f, 0.0f), Vec3(0.5f, -0.5f, 0.0f),
                                             Vec3(0.5f, 0.5f, 0.0f), Vec3(-0.5f, 0.5f, 0.0f)};
    ScreenQuad out;
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = ToPoint(arCamera.WorldToScreenPoint(TransformPoint(toWorld, face[i]), screen));
    }
    return out;
}

float QuadDistance(const ScreenQuad& a, const ScreenQuad& b) {
    float worst = 0.0f;
    // A comparison with NaN is false, so the negated test lets it in and stores infinity, which
    // later distances cannot lower. Distances 1, NaN, 2 leave worst at 1, infinity, infinity.
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Point2f d = a[i] - b[i];
        const float distance = std::sqrt(d.dot(d));
        // NaN (a point in the camera's plane) must not pass as close.
        if (!(distance <= worst)) worst = std::isnan(distance) ? INFINITY : distance;
    }
    return worst;
}

// Matches by prefix: an entry "fovx 52" gives "fovx ". No label is the start of another, so the
// order of the list does not affect the result. An entry that fits none comes back whole, so an
// unexpected line stands out when label lists are compared.
std::string LabelOf(const std::string& entry) {
    static const std::vector<std::string> labels = {"Screen.width ",
                                                    "imgMat dst ToString ",
                                                    "camMatrix ",
                                                    "distCoeffs ",
                                                    "imageSize ",
                                                    "apertureWidth ",
                                                    "apertureHeight ",
                                                    "fovx ",
                                                    "fovy ",
                                                    "focalLength ",
                                                    "principalPoint ",
                                                    "aspectratio ",
                                                    "fovXScale ",
                                                    "fovYScale ",
                                                    "transformationM ",
                                                    "invertYM ",
                                                    "invertZM ",
                                                    "ARM ",
                                                    "name ",
                                                    "videoRotationAngle ",
                                                    "Exception in ",
                                                    "OnWebCamToMatHelperInited",
                                                    "OnWebCamToMatHelperDisposed"};
    for (const std::string& label : labels) {
        if (entry.rfind(label, 0) == 0) {
            // The handlers' lines are their names alone.
            if (label.back() != ' ' && entry != label) return entry;
            return label;
        }
    }
    return entry;
}

std::vector<std::string> LabelsOf(const std::vector<std::string>& entries) {
    std::vector<std::string> labels;
    for (const auto& entry : entries) labels.push_back(LabelOf(entry));
    return labels;
}

const std::vector<std::string>& CameraModelLabels() {
    static const std::vector<std::string> labels = {
        "camMatrix ",      "distCoeffs ",  "imageSize ", "apertureWidth ",
        "apertureHeight ", "fovx ",        "fovy ",      "focalLength ",
        "principalPoint ", "aspectratio ", "fovXScale ", "fovYScale "};
    return labels;
}

std::vector<std::string> LiveStartUpLabels() {
    std::vector<std::string> labels = {"name ", "videoRotationAngle ", "OnWebCamToMatHelperInited",
                                       "Screen.width "};
    // Begin and end come from two calls, which is valid only because CameraModelLabels returns a
    // reference to one static list. The result has 4 + 12 + 2 = 18 labels.
    labels.insert(labels.end(), CameraModelLabels().begin(), CameraModelLabels().end());
    labels.push_back("invertYM ");
    labels.push_back("invertZM ");
    return labels;
}

// Reads 16 numbers row by row after the label. An entry without a known label counts as all label,
// which leaves nothing to read, so it throws like one with too few numbers.
Velmora::Mat4 ParseMatrix(const std::string& entry) {
    const std::string label = LabelOf(entry);
    std::istringstream in(entry.substr(label.size()));
    Velmora::Mat4 m(0.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!(in >> Velmora::At(m, r, c))) {
                throw std::invalid_argument("not a matrix entry: " + entry);
            }
        }
    }
    return m;
}

testing::AssertionResult SignFlipsLogged(const std::vector<std::string>& entries) {
    const struct {
        const char* label;
        Velmora::Mat4 expected;
    } flips[] = {{"invertYM ", VelmoraTest::Diagonal(1, -1, 1)},
                 {"invertZM ", VelmoraTest::Diagonal(1, 1, -1)}};
    for (const auto& flip : flips) {
        const std::vector<std::string> logged = EntriesLabelled(entries, flip.label);
        if (logged.empty())
            return testing::AssertionFailure() << "no \"" << flip.label << "\" entry";
        // The comparison is exact, which works because 0, 1 and -1 have exact float values. An
        // entry that cannot be parsed throws from ParseMatrix instead of returning a failure.
        if (ParseMatrix(logged[0]) != flip.expected) {
            return testing::AssertionFailure() << "logged " << logged[0];
        }
    }
    return testing::AssertionSuccess();
}

std::vector<std::string> EntriesLabelled(const std::vector<std::string>& entries,
                                         const std::string& label) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        if (LabelOf(entry) == label) out.push_back(entry);
    }
    return out;
}

float MaxDifference(const Velmora::Mat4& a, const Velmora::Mat4& b) {
    float worst = 0.0f;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(Velmora::At(a, r, c) - Velmora::At(b, r, c)));
        }
    }
    return worst;
}

// Members are initialised in the order the class declares them: camera, gyroscope and renderer
// exist before the engine receives their addresses, and the sink comes last because it needs the
// engine's log. Keep that order in the class. The clock moves 0.1 s per step, so a delay of 0.5 s
// takes five steps.
ScreenRig::ScreenRig(Velmora::Screen screen, Velmora::CameraCapture* cameraCapture,
                     Velmora::Gyroscope* gyro)
    : content(std::make_shared<VelmoraSample::SceneContent>()),
      camera({{kRearCamera, false}, {kFrontCamera, true}}),
      engine(std::make_unique<Velmora::Engine>(
          std::make_unique<Velmora::SteppedClock>(0.1),
          Velmora::EngineServices{cameraCapture ? cameraCapture : &camera, gyro ? gyro : &gyroscope,
                                  &renderer})),
      log(std::make_unique<Velmora::MemoryLogSink>(engine->log())) {
    engine->screen() = screen;
    content->designs = TestDesigns();
    content->licenses = {{"Velmora", "Velmora licence text"}, {"OpenCV", "OpenCV licence text"}};
    VelmoraSample::RegisterScenes(*engine, content);
}

ScreenRig::~ScreenRig() {
    // The sink goes before the engine whose log it was built on, and the engine before the camera,
    // gyroscope and renderer it was given, which are destroyed after this body.
    log.reset();
    engine.reset();
}

void ScreenRig::Adjust(const std::string& screen, std::function<void(Velmora::Scene&)> adjust) {
    using Builder = void (*)(Velmora::Scene&, const VelmoraSample::SceneContent&);
    // Stays null for a name not listed below, and the call then throws before anything is
    // registered.
    Builder build = nullptr;
    if (screen == Names::Texture2DVelmoraSample) build = VelmoraSample::BuildStillImageScene;
    if (screen == Names::WebCamVelmoraSample) build = VelmoraSample::BuildWebCamScene;
    if (screen == Names::GyroSensorVelmoraSample) build = VelmoraSample::BuildGyroSensorScene;
    if (screen == Names::ShowARMarker) build = VelmoraSample::BuildMarkerDisplayScene;
    if (screen == Names::ShowLicense) build = VelmoraSample::BuildLicenseScene;
    if (build == nullptr) throw std::invalid_argument("no adjustable screen " + screen);
    // Captures the shared content pointer, not the rig: edits to the content before loading are
    // seen, but pointing rig.content at another object after this call is not. A second Adjust
    // starts from the plain builder, so adjustments do not add up.
    engine->RegisterScreen(screen, [content = content, build, adjust](Velmora::Scene& scene) {
        build(scene, *content);
        adjust(scene);
    });
}

void ScreenRig::Open(const std::string& screen) {
    engine->LoadScreen(screen);
    engine->Step();
}

void ScreenRig::Step(int frames) {
    for (int i = 0; i < frames; ++i) engine->Step();
}

OpenCVVelmora::MarkerSettings& ScreenRig::Settings(std::size_t index) const {
    // Looked up anew in the scene that is current at the call. An index past the last entry throws
    // std::out_of_range.
    return *engine->scene().FindComponents<OpenCVVelmora::MarkerSettings>().at(index);
}

const std::vector<Velmora::SceneObject*>& ScreenRig::Pool(std::size_t index) const {
    return Settings(index).ARObjectDuplicates;
}

std::vector<std::string> ScreenRig::ActiveObjects() const {
    std::vector<std::string> names;
    const auto settings = engine->scene().FindComponents<OpenCVVelmora::MarkerSettings>();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& pool = settings[i]->ARObjectDuplicates;
        for (std::size_t k = 0; k < pool.size(); ++k) {
            if (pool[k]->activeSelf()) {
                // The first instance of the second entry, for example, is listed as "entry 1 #0".
                names.push_back("entry " + std::to_string(i) + " #" + std::to_string(k));
            }
        }
    }
    return names;
}

std::vector<std::string> ScreenRig::Faults() const {
    std::vector<std::string> faults;
    for (const auto& entry : log->entries()) {
        if (entry.rfind("Exception in ", 0) == 0 || entry.rfind("Building screen ", 0) == 0) {
            faults.push_back(entry);
        }
    }
    return faults;
}

std::vector<std::string> ScreenRig::LogSince(std::size_t mark) const {
    const auto& entries = log->entries();
    // A mark beyond the end is cut back to the size, so mark 10 with 7 entries gives an empty list
    // instead of an iterator outside the log.
    return {entries.begin() + static_cast<std::ptrdiff_t>(std::min(mark, entries.size())),
            entries.end()};
}

}  // namespace VelmoraScreenTest
