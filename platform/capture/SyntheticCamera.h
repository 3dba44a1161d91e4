#pragma once
// A virtual camera filming a virtual room in which marker pictures hang at known places. It is
// the camera where no device exists and the camera of the tests: every picture is computed from
// the frame number and the pose, so the same frame gives the same pixels, and the projection it
// used is exposed (View) so tests can check the detector and the AR overlay against it.
//
// Implements CameraCapture. Lacks: lens distortion, lighting, noise, occlusion of pictures by
// the room (pictures are always drawn over it), the pictures' alpha (they are opaque).
//
// Conventions:
// - World: the scene frame (left-handed, y up, scene units). The camera looks along its local +z
//   with local +y up (SyntheticPose::rotation, as a scene camera).
// - The upright picture is what the user should see: the view from the pose, drawn with the
//   detection library's defaultCameraMatrix for the upright size w x h (f = max(w, h),
//   cx = w / 2, cy = h / 2), OpenCV pixel coordinates (origin at the centre of the top-left pixel,
//   x right, y down).
// - The delivered frame is the sensor's: the upright picture turned counter-clockwise by the
//   reported rotation angle (so turning it clockwise by that angle makes it upright), then turned
//   upside down when verticallyMirrored is set. A phone held in portrait (the device's
//   orientation) reports 90 degrees and delivers landscape frames: the requested size is the
//   delivered size, and the upright picture is its transpose (requested 640 x 480 in portrait:
//   640 x 480 frames, 480 x 640 upright). Angles that are not multiples of 90 are reported but
//   the frame is not turned.
// - Devices: listed front- or back-facing as configured; facing changes only the device record,
//   the room is filmed the same way.
// - A feed's picture is drawn when it is first read (GetPixels32) after its frame began, from the
//   pose at that moment: the engine begins the gyroscope's frame after the camera's, and a screen
//   reads the attitude before the picture, so both see the same device.
// Main thread only (the room's rows are drawn in parallel inside Render). Feeds may outlive the
// camera; they then keep their last picture and deliver no more.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/CameraCapture.h"
#include "platform/Math.h"
#include "platform/capture/SyntheticRoom.h"
#include "platform/sensors/VirtualDevice.h"

namespace Velmora {

// A picture hanging in the room. It lies in its local x-y plane, centred on `center`, its top
// edge along local +y, its right edge along local +x, its front facing local -z (so with the
// identity rotation it faces a camera that looks along +z at it).
struct SyntheticMarker {
    cv::Mat picture;  // CV_8UC4 (r, g, b, a), CV_8UC3 (r, g, b) or CV_8UC1 grey; row 0 at the top
    Vec3 center{0.0f, 0.0f, 1.0f};  // world, scene units
    Quat rotation = IdentityQuat();
    float size = 0.2f;  // width of the whole picture, scene units; its height follows the aspect
};

// Where pictures hang on a wall ahead of the origin (along +z), centred on the view axis and
// facing the origin, so that a camera at the origin looking along +z sees them whole.
struct WallLayout {
    float size = 0.2f;       // width of each picture, scene units
    float gap = 0.1f;        // between neighbouring pictures, scene units
    float distance = 1.0f;   // of the wall, scene units; moved back until the widest row fills
                             // at most 60% of a portrait picture's width (f = the larger side)
    std::size_t perRow = 0;  // pictures per row, rows from the top down; 0: all in one row
    // Each picture turned a little, so that objects on it show their sides in perspective: by
    // tiltDegrees about y (the sign alternating picture by picture) and top away about x, and
    // rolled by 0, 1 or 2 times rollDegrees (the same alternating sign). 0 and 0: not turned.
    float tiltDegrees = 0.0f;
    float rollDegrees = 0.0f;
};
std::vector<SyntheticMarker> HangOnWall(const std::vector<cv::Mat>& pictures,
                                        const WallLayout& layout = {});

// Pictures side by side in one row, not turned.
inline std::vector<SyntheticMarker> HangInRow(const std::vector<cv::Mat>& pictures,
                                              float size = 0.2f, float distance = 1.0f,
                                              float gap = 0.1f) {
    return HangOnWall(pictures, {.size = size, .gap = gap, .distance = distance});
}

struct SyntheticPose {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Quat rotation = IdentityQuat();
};
using SyntheticPath = std::function<SyntheticPose(std::int64_t frame)>;

// Where everything lands in one frame of a given delivered size.
struct SyntheticView {
    int frameWidth = 0, frameHeight = 0;      // the delivered frame
    int uprightWidth = 0, uprightHeight = 0;  // the upright picture
    int rotationAngle = 0;                    // reported, degrees clockwise
    bool verticallyMirrored = false;
    SyntheticPose pose;
    cv::Matx33d cameraMatrix;  // of the upright picture: [f 0 cx; 0 f cy; 0 0 1]

    struct Marker {
        // In front of the camera and facing it (it is drawn); corners are meaningful even when
        // they fall outside the picture.
        bool visible = false;
        float depth = 0.0f;  // distance of its centre along the view axis
        // The picture's top-left, top-right, bottom-right, bottom-left corners (outer edges of
        // its corner pixels), in upright-picture and delivered-frame pixel coordinates.
        std::array<cv::Point2f, 4> uprightCorners{};
        std::array<cv::Point2f, 4> frameCorners{};
    };
    std::vector<Marker> markers;  // in the order of SyntheticCamera::markers()

    // Maps a point of the upright picture into the delivered frame.
    cv::Point2f ToFrame(cv::Point2f upright) const;
};

class SyntheticCamera : public CameraCapture {
public:
    // With `device`, the camera films from the device's position and camera rotation (and a
    // simulated gyroscope sharing it turns the picture); without, it follows `path` and makes a
    // device of its own for the screen orientation. Throws std::invalid_argument for a marker
    // with an empty or unsupported picture or a non-positive size.
    explicit SyntheticCamera(std::vector<SyntheticMarker> markers = {},
                             std::shared_ptr<VirtualDevice> device = nullptr);
    SyntheticCamera(std::initializer_list<SyntheticMarker> markers,
                    std::shared_ptr<VirtualDevice> device = nullptr)
        : SyntheticCamera(std::vector<SyntheticMarker>(markers), std::move(device)) {}
    ~SyntheticCamera() override;
    SyntheticCamera(const SyntheticCamera&) = delete;
    SyntheticCamera& operator=(const SyntheticCamera&) = delete;

    std::vector<CameraDevice> devices{{"Synthetic Camera", false}};
    // Scripted poses by engine frame; empty: DefaultPath(). Ignored while followDevice is true.
    SyntheticPath path;
    bool followDevice = false;  // true when a device was given to the constructor
    // Reported rotation angle; unset: from the device's orientation (Portrait 90,
    // PortraitUpsideDown 270, LandscapeLeft 0, LandscapeRight 180).
    std::optional<int> rotationAngle;
    bool verticallyMirrored = false;
    // Delivery: one picture every `everyNthFrame` engine frames after Play (the first in the
    // first frame after Play); or, when framesPerSecond > 0, one whenever scene time enters a new
    // 1 / framesPerSecond slot (then also the reported RequestedFPS).
    int everyNthFrame = 1;
    double framesPerSecond = 0.0;
    SyntheticRoom room;

    const std::vector<SyntheticMarker>& markers() const { return markers_; }
    // Same checks as the constructor; pictures are kept as CV_8UC4.
    void SetMarkers(std::vector<SyntheticMarker> markers);
    const std::shared_ptr<VirtualDevice>& device() const { return device_; }
    // rotationAngle, or the one the device's orientation gives.
    int ReportedRotationAngle() const;

    // A slow sway around the device's position, looking at the pictures' centre (or along +z
    // when there are none), so every picture of a HangInRow layout stays in view.
    SyntheticPose DefaultPath(std::int64_t frame) const;
    // The pose filmed in `frame`: the device's, `path`'s or DefaultPath's.
    SyntheticPose PoseAt(std::int64_t frame) const;
    // The projection of `frame` for a delivered size (see the class comment for the sizes).
    SyntheticView View(std::int64_t frame, int frameWidth, int frameHeight) const;
    // The delivered frame (CV_8UC4, frameHeight rows x frameWidth columns). Throws
    // std::invalid_argument for a non-positive size.
    cv::Mat Render(std::int64_t frame, int frameWidth, int frameHeight) const;

    std::vector<CameraDevice> Devices() const override { return devices; }
    // The feed delivers exactly the requested size; a non-positive request gets 640 x 480 and a
    // side above kMaxSide is clamped to it, as a device offers its nearest supported size.
    std::unique_ptr<CameraFeed> Open(const std::string& deviceName, int requestedWidth,
                                     int requestedHeight) override;
    void BeginFrame(const FrameTime& time) override;

    static constexpr int kMaxSide = 8192;

    struct FeedState;  // shared by the camera and its feed

private:
    cv::Mat RenderUpright(const SyntheticView& view) const;

    std::vector<SyntheticMarker> markers_;
    std::shared_ptr<VirtualDevice> device_;
    std::vector<std::shared_ptr<FeedState>> feeds_;
};

}  // namespace Velmora
