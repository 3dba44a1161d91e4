/*
 * Draws pictures hung in a room into camera frames, in step with the engine. BeginFrame only
 * decides which feeds latch a frame and notes its number; the drawing waits for the first
 * GetPixels32, which calls Render through the state shared by camera and feed. Render asks View
 * for the pose, projection and marker corners, paints the upright picture, then turns and flips it
 * into the delivered layout. View's frame corners and Render must use the same turn and flip, in
 * the same order, or the corners miss the pixels.
 */
#include "platform/capture/SyntheticCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "detection/PinholeModel.h"
#include "platform/capture/FeedBase.h"

namespace Velmora {

// `width` and `height` are fixed at Open; `delivered` stays true once a frame has latched, also
// through Stop. `camera` is a plain pointer, which the camera's destructor resets for live feeds.
struct SyntheticCamera::FeedState : Velmora::FeedState {
    int width = 0, height = 0;  // delivered size
    bool listed = false;        // a listed device: it delivers
    bool delivered = false;
    bool renderPending = false;  // the latched picture is drawn when first read
    std::int64_t sincePlay = 0;
    std::int64_t latchedFrame = 0;
    std::int64_t lastSlot = std::numeric_limits<std::int64_t>::min();
    SyntheticCamera* camera = nullptr;  // cleared when the camera goes first

    // Draws at most once per latch, however often the pixels are read. When several frames latch
    // between reads, only the newest is drawn.
    void RenderIfPending() {
        if (!renderPending || camera == nullptr) return;
        picture = camera->Render(latchedFrame, width, height);
        renderPending = false;
    }
};

namespace {

using SyntheticState = SyntheticCamera::FeedState;

constexpr float kNearPlane = 0.01f;  // scene units; corners nearer than this are not drawn

// Angle, mirroring and frame rate are read from the camera at each call, so its settings can
// change while a feed is open; once the camera is gone they fall back to 0 and false.
class SyntheticFeed : public FeedBase<SyntheticState> {
public:
    using FeedBase::FeedBase;

    // The picture may not be drawn yet; its size is known from the first latch on.
    int Width() const override { return state_->delivered ? state_->width : 0; }
    int Height() const override { return state_->delivered ? state_->height : 0; }
    int VideoRotationAngle() const override {
        return state_->camera ? state_->camera->ReportedRotationAngle() : 0;
    }
    bool VideoVerticallyMirrored() const override {
        return state_->camera && state_->camera->verticallyMirrored;
    }
    double RequestedFPS() const override {
        return state_->camera ? std::max(0.0, state_->camera->framesPerSecond) : 0.0;
    }
    void GetPixels32(std::span<Color32> out) const override {
        // Drawn on first read rather than in BeginFrame: the gyroscope turns the shared device
        // after the camera's frame start, and a screen reads the attitude before the picture.
        state_->RenderIfPending();
        FeedBase::GetPixels32(out);
    }

private:
    // Clears the frame count and the slot, so the first BeginFrame after Play brings a picture to
    // a listed feed in either timing mode.
    void OnPlay() override {
        state_->sincePlay = 0;
        state_->lastSlot = std::numeric_limits<std::int64_t>::min();
    }
};

// Pixel coordinates of the delivered frame from the upright picture's (see the header).
cv::Point2f UprightToFrame(cv::Point2f p, int angle, int uprightW, int uprightH, bool mirrored,
                           int frameH) {
    cv::Point2f q = p;
    switch (angle) {
        case 90:
            // A 640 x 480 frame turned by 90 has a 480 x 640 upright picture, whose top-left (0,
            // 0) lands at (0, 479), the frame's bottom-left.
            q = {p.y, static_cast<float>(uprightW - 1) - p.x};
            break;
        case 180:
            q = {static_cast<float>(uprightW - 1) - p.x, static_cast<float>(uprightH - 1) - p.y};
            break;
        case 270:
            q = {static_cast<float>(uprightH - 1) - p.y, p.x};
            break;
        default:
            break;
    }
    if (mirrored) q.y = static_cast<float>(frameH - 1) - q.y;
    return q;
}

// Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90.
int NormalisedAngle(int angle) { return ((angle % 360) + 360) % 360; }

// The result owns its pixels in each case, so later edits to the caller's matrix do not show.
// Three channels are read as r, g, b here, whereas ToRgba takes b, g, r.
cv::Mat ToRgbaPicture(const cv::Mat& picture, std::size_t index) {
    cv::Mat rgba;
    switch (picture.type()) {
        case CV_8UC4:
            rgba = picture.clone();
            break;
        case CV_8UC3:
            cv::cvtColor(picture, rgba, cv::COLOR_RGB2RGBA);
            break;
        case CV_8UC1:
            cv::cvtColor(picture, rgba, cv::COLOR_GRAY2RGBA);
            break;
        default:
            throw std::invalid_argument("SyntheticCamera: marker " + std::to_string(index) +
                                        " has a picture of unsupported type " +
                                        cv::typeToString(picture.type()) +
                                        " (expected CV_8UC4, CV_8UC3 or CV_8UC1)");
    }
    return rgba;
}

}  // namespace

cv::Point2f SyntheticView::ToFrame(cv::Point2f upright) const {
    return UprightToFrame(upright, rotationAngle % 90 == 0 ? NormalisedAngle(rotationAngle) : 0,
                          uprightWidth, uprightHeight, verticallyMirrored, frameHeight);
}

std::vector<SyntheticMarker> HangOnWall(const std::vector<cv::Mat>& pictures,
                                        const WallLayout& layout) {
    std::vector<SyntheticMarker> markers;
    if (pictures.empty()) return markers;
    const float size = layout.size, gap = layout.gap, pitch = size + gap;
    const std::size_t perRow =
        layout.perRow == 0 ? pictures.size() : std::min(pictures.size(), layout.perRow);
    const float columns = static_cast<float>(perRow);
    // Rounds up: 7 pictures at 3 per row need (7 + 2) / 3 = 3 rows. The block is centred as if
    // full, so a short last row starts at the left.
    const float rows = static_cast<float>((pictures.size() + perRow - 1) / perRow);
    const float width = columns * size + (columns - 1.0f) * gap;
    const float height = rows * size + (rows - 1.0f) * gap;
    // Moves a wide wall back until half its width is at most 0.3 of the distance. Four pictures of
    // size 1 with gap 0.5 in one row are 5.5 wide, so z is at least 2.75 / 0.3, about 9.17.
    const float z = std::max(layout.distance, width / 2.0f / 0.3f);
    const bool turned = layout.tiltDegrees != 0.0f || layout.rollDegrees != 0.0f;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::size_t row = i / perRow, column = i % perRow;
        SyntheticMarker m;
        m.picture = pictures[i];
        m.size = size;
        m.center = {-width / 2.0f + size / 2.0f + static_cast<float>(column) * pitch,
                    height / 2.0f - size / 2.0f - static_cast<float>(row) * pitch, z};
        if (turned) {
            // Neighbours lean opposite ways and the roll cycles through 0, 1 and 2 times
            // rollDegrees. With tilt 10 and roll 5, pictures 0, 1 and 2 yaw by 10, -10, 10 and
            // roll by 0, -5, 10, all with pitch -10.
            const float sign = i % 2 == 0 ? 1.0f : -1.0f;
            m.rotation =
                AngleAxis(sign * layout.tiltDegrees, Vec3(0, 1, 0)) *
                AngleAxis(-layout.tiltDegrees, Vec3(1, 0, 0)) *
                AngleAxis(sign * layout.rollDegrees * static_cast<float>(i % 3), Vec3(0, 0, 1));
        }
        markers.push_back(std::move(m));
    }
    return markers;
}

SyntheticCamera::SyntheticCamera(std::vector<SyntheticMarker> markers,
                                 std::shared_ptr<VirtualDevice> device)
    : followDevice(device != nullptr),
      device_(device ? std::move(device) : std::make_shared<VirtualDevice>()) {
    SetMarkers(std::move(markers));
}

SyntheticCamera::~SyntheticCamera() {
    // A pending picture has to be drawn before the pointer is cleared, since RenderIfPending does
    // nothing without a camera.
    for (const auto& feed : feeds_) {
        if (feed->destroyed) continue;
        feed->RenderIfPending();  // a feed that outlives the camera keeps its last picture
        feed->camera = nullptr;
        feed->Halt();
    }
}

// Works on its own copy and moves it in at the end, so a marker that throws leaves the current
// ones in place. Pictures latched but not yet read are drawn with the new markers.
void SyntheticCamera::SetMarkers(std::vector<SyntheticMarker> markers) {
    for (std::size_t i = 0; i < markers.size(); ++i) {
        auto& m = markers[i];
        if (m.picture.empty()) {
            throw std::invalid_argument("SyntheticCamera: marker " + std::to_string(i) +
                                        " has an empty picture");
        }
        if (!(m.size > 0.0f) || !std::isfinite(m.size)) {
            throw std::invalid_argument("SyntheticCamera: marker " + std::to_string(i) +
                                        " needs a positive size, got " + std::to_string(m.size));
        }
        const float length = glm::length(m.rotation);
        if (!(length > 0.0f) || !std::isfinite(length)) {
            throw std::invalid_argument("SyntheticCamera: marker " + std::to_string(i) +
                                        " has a degenerate rotation");
        }
        m.rotation /= length;
        m.picture = ToRgbaPicture(m.picture, i);
    }
    markers_ = std::move(markers);
}

SyntheticPose SyntheticCamera::DefaultPath(std::int64_t frame) const {
    Vec3 target = device_->position + Vec3(0.0f, 0.0f, 1.0f);
    if (!markers_.empty()) {
        target = Vec3(0.0f);
        for (const auto& m : markers_) target += m.center;
        target /= static_cast<float>(markers_.size());
    }
    // The lower bound keeps the sway from vanishing when the target is very near. At distance 5
    // the camera moves up to 0.4 sideways and 0.2 up or down.
    const float distance = std::max(glm::length(target - device_->position), 0.1f);
    // Two slow, unrelated periods (10 s and 14 s at 30 frames per second) so the motion does not
    // look mechanical; amplitudes scale with the viewing distance.
    const double t = static_cast<double>(frame);
    const float a = static_cast<float>(std::sin(2.0 * M_PI * t / 300.0));
    const float b = static_cast<float>(std::sin(2.0 * M_PI * t / 420.0));
    SyntheticPose pose;
    pose.position = device_->position + Vec3(0.08f * distance * a, 0.04f * distance * b, 0.0f);
    // Look at the target with the world's up; roll a little.
    pose.rotation =
        LookRotation(target - pose.position, Vec3(0, 1, 0)) * AngleAxis(2.0f * b, Vec3(0, 0, 1));
    return pose;
}

// followDevice wins over `path`, which wins over DefaultPath. The device pose is the one at the
// time of the call, whatever `frame` says.
SyntheticPose SyntheticCamera::PoseAt(std::int64_t frame) const {
    if (followDevice) return {device_->position, device_->CameraRotation()};
    if (path) {
        SyntheticPose pose = path(frame);
        pose.rotation = glm::normalize(pose.rotation);
        return pose;
    }
    return DefaultPath(frame);
}

int SyntheticCamera::ReportedRotationAngle() const {
    if (rotationAngle) return *rotationAngle;
    switch (device_->orientation) {
        case ScreenOrientation::Portrait:
            return 90;
        case ScreenOrientation::PortraitUpsideDown:
            return 270;
        case ScreenOrientation::LandscapeRight:
            return 180;
        case ScreenOrientation::LandscapeLeft:
            break;
    }
    return 0;
}

SyntheticView SyntheticCamera::View(std::int64_t frame, int frameWidth, int frameHeight) const {
    if (frameWidth <= 0 || frameHeight <= 0) {
        throw std::invalid_argument("SyntheticCamera: frame size must be positive, got " +
                                    std::to_string(frameWidth) + " x " +
                                    std::to_string(frameHeight));
    }
    SyntheticView view;
    view.frameWidth = frameWidth;
    view.frameHeight = frameHeight;
    view.rotationAngle = ReportedRotationAngle();
    view.verticallyMirrored = verticallyMirrored;
    // An angle that is no multiple of 90 counts as no turn; ToFrame and Render follow the same
    // rule.
    const int turn = view.rotationAngle % 90 == 0 ? NormalisedAngle(view.rotationAngle) : 0;
    // The delivered size is fixed, so at a quarter turn the upright picture swaps sides: a 640 x
    // 480 frame shows an upright 480 x 640.
    const bool sideways = turn == 90 || turn == 270;
    view.uprightWidth = sideways ? frameHeight : frameWidth;
    view.uprightHeight = sideways ? frameWidth : frameHeight;
    view.pose = PoseAt(frame);

    view.cameraMatrix =
        OpenCVVelmora::defaultCameraMatrix(cv::Size(view.uprightWidth, view.uprightHeight));
    const double f = view.cameraMatrix(0, 0);
    const double cx = view.cameraMatrix(0, 2);
    const double cy = view.cameraMatrix(1, 2);

    const Quat toCamera = glm::inverse(view.pose.rotation);
    for (const auto& m : markers_) {
        SyntheticView::Marker out;
        const float w = m.size;
        // The marker's size is its width in the scene; the height follows the aspect ratio, so 200
        // x 100 pixels at size 1 give 1 x 0.5.
        const float h = m.size * static_cast<float>(m.picture.rows) / m.picture.cols;
        const Vec3 local[4] = {
            {-w / 2, h / 2, 0}, {w / 2, h / 2, 0}, {w / 2, -h / 2, 0}, {-w / 2, -h / 2, 0}};
        bool inFront = true;
        for (int i = 0; i < 4; ++i) {
            // Takes the corner from picture space to the scene and then into camera space. At (1,
            // 0.5, 2), with f = 500 and centre (320, 240), it lands at pixel (570, 115).
            const Vec3 c = toCamera * (m.center + m.rotation * local[i] - view.pose.position);
            inFront = inFront && c.z > kNearPlane;
            // Clamping keeps the division finite for corners beside or behind the camera; their
            // coordinates are meaningless then, and `visible` is false.
            const float z = std::max(c.z, kNearPlane);
            // Scene camera y is up, picture rows go down.
            out.uprightCorners[i] = {static_cast<float>(cx + f * c.x / z),
                                     static_cast<float>(cy - f * c.y / z)};
            out.frameCorners[i] = view.ToFrame(out.uprightCorners[i]);
        }
        out.depth = (toCamera * (m.center - view.pose.position)).z;
        // The picture's face points along its local -z, so it does not count as visible from
        // behind.
        const Vec3 front = m.rotation * Vec3(0, 0, -1);
        out.visible = inFront && glm::dot(front, view.pose.position - m.center) > 0.0f;
        view.markers.push_back(out);
    }
    return view;
}

cv::Mat SyntheticCamera::RenderUpright(const SyntheticView& view) const {
    const int width = view.uprightWidth, height = view.uprightHeight;
    const float f = static_cast<float>(view.cameraMatrix(0, 0));
    const float cx = static_cast<float>(view.cameraMatrix(0, 2));
    const float cy = static_cast<float>(view.cameraMatrix(1, 2));
    cv::Mat image =
        DrawRoom(room, view.pose.position, view.pose.rotation, cv::Size(width, height), f, cx, cy);

    // Far pictures first, so nearer ones cover them.
    std::vector<std::size_t> order(markers_.size());
    // These indices fit both `markers_` and `view.markers`, which View fills in the same order.
    // The sort is stable, so at equal depth the later marker is drawn on top.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return view.markers[a].depth > view.markers[b].depth;
    });
    for (std::size_t i : order) {
        // A picture crossing the camera plane is left out, not clipped.
        if (!view.markers[i].visible) continue;
        const cv::Mat& picture = markers_[i].picture;
        const auto& dst = view.markers[i].uprightCorners;
        const float pw = static_cast<float>(picture.cols), ph = static_cast<float>(picture.rows);
        // Pixel centres lie on whole numbers, so the outer edge of the picture runs from -0.5 to
        // size - 0.5.
        const cv::Point2f src[4] = {
            {-0.5f, -0.5f}, {pw - 0.5f, -0.5f}, {pw - 0.5f, ph - 0.5f}, {-0.5f, ph - 0.5f}};
        // Warp only into the bounding box of the projected corners.
        const cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(dst.begin(), dst.end())) &
                             cv::Rect(0, 0, width, height);
        if (box.empty()) continue;
        cv::Point2f dstInBox[4];
        const cv::Point2f offset(static_cast<float>(box.x), static_cast<float>(box.y));
        for (int k = 0; k < 4; ++k) dstInBox[k] = dst[k] - offset;
        // Shares pixels with `image`, so the warp paints into it; BORDER_TRANSPARENT leaves the
        // pixels beside the picture as they are, background or farther pictures.
        cv::Mat target = image(box);
        cv::warpPerspective(picture, target, cv::getPerspectiveTransform(src, dstInBox), box.size(),
                            cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    return image;
}

cv::Mat SyntheticCamera::Render(std::int64_t frame, int frameWidth, int frameHeight) const {
    const SyntheticView view = View(frame, frameWidth, frameHeight);
    const cv::Mat upright = RenderUpright(view);
    cv::Mat out;
    // Applies the inverse of the reported turn: a frame reported as 90 degrees clockwise is stored
    // turned 90 counter-clockwise.
    switch (view.rotationAngle % 90 == 0 ? NormalisedAngle(view.rotationAngle) : 0) {
        case 90:
            cv::rotate(upright, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case 180:
            cv::rotate(upright, out, cv::ROTATE_180);
            break;
        case 270:
            cv::rotate(upright, out, cv::ROTATE_90_CLOCKWISE);
            break;
        default:
            out = upright;
            break;
    }
    if (view.verticallyMirrored) cv::flip(out, out, 0);
    return out;
}

std::unique_ptr<CameraFeed> SyntheticCamera::Open(const std::string& deviceName, int requestedWidth,
                                                  int requestedHeight) {
    auto state = std::make_shared<SyntheticState>();
    state->name = deviceName;
    // One missing side replaces both, so 1280 x 0 becomes 640 x 480; the cap then applies to each
    // side separately.
    if (requestedWidth <= 0 || requestedHeight <= 0) {
        requestedWidth = 640;
        requestedHeight = 480;
    }
    state->width = std::min(requestedWidth, kMaxSide);
    state->height = std::min(requestedHeight, kMaxSide);
    state->listed = std::any_of(devices.begin(), devices.end(),
                                [&](const CameraDevice& d) { return d.name == deviceName; });
    state->camera = this;
    feeds_.push_back(state);
    return std::make_unique<SyntheticFeed>(std::move(state));
}

void SyntheticCamera::BeginFrame(const FrameTime& time) {
    if (everyNthFrame < 1) {
        throw std::invalid_argument("SyntheticCamera: everyNthFrame must be at least 1, got " +
                                    std::to_string(everyNthFrame));
    }
    if (!std::isfinite(framesPerSecond)) {
        throw std::invalid_argument("SyntheticCamera: framesPerSecond must be finite");
    }
    // Forget feeds whose objects are gone.
    std::erase_if(feeds_, [](const auto& feed) { return feed->destroyed; });
    for (const auto& feed : feeds_) {
        feed->latched = false;
        if (!feed->playing || !feed->listed) continue;
        ++feed->sincePlay;
        bool arrives;
        if (framesPerSecond > 0.0) {
            // The small offset keeps a time that rounding puts just below a slot boundary in its
            // proper slot. At 10 pictures per second and 30 engine frames per second, slots run 0,
            // 0, 0, 1, so frames 0, 3 and 6 deliver.
            const auto slot =
                static_cast<std::int64_t>(std::floor(time.time * framesPerSecond + 1e-9));
            arrives = slot != feed->lastSlot;
            feed->lastSlot = slot;
        } else {
            // With everyNthFrame 3, frames 1, 4 and 7 after Play deliver.
            arrives = (feed->sincePlay - 1) % everyNthFrame == 0;
        }
        if (!arrives) continue;
        feed->latched = true;
        feed->delivered = true;
        feed->latchedFrame = time.frame;
        feed->renderPending = true;
    }
}

}  // namespace Velmora
