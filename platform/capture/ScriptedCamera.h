#pragma once
// A camera capture backend for unit tests: every detail a camera consumer depends on is scripted.
//
// Implements CameraCapture with a device list the test chooses; each feed follows a FeedScript
// that says in which engine frames a picture arrives, which picture (CV_8UC4, bytes r, g, b, a,
// row 0 at the top; its size is the delivered size), and what the feed reports (rotation angle,
// vertical mirroring, requested frame rate, object name). Every Open and every Play / Pause / Stop
// is recorded so tests can assert how a consumer drove the camera.
//
// Timing: a feed checks its script in BeginFrame, and only while playing. The picture latched
// there is the feed's newest one and DidUpdateThisFrame() is true until the next BeginFrame (and
// only while the feed is still playing). Frames are counted from Play(): "the n-th BeginFrame
// after Play" is sincePlay == n, so a picture scripted for sincePlay == n is seen by a consumer n
// engine frames after the frame in which it called Play().
//
// Not threaded; everything runs on the caller's thread. Feeds may outlive the camera (they then
// simply stop receiving frames); records outlive the feeds.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/CameraCapture.h"

namespace Velmora {

// What a script sees when a feed asks whether and what to deliver in this engine frame.
struct ScriptedFrameContext {
    std::int64_t sincePlay = 0;      // 1 in the first BeginFrame after the feed started playing
    std::int64_t playingFrames = 0;  // BeginFrames while playing since Open, this one included
    std::int64_t delivery = 0;       // index of the picture about to be delivered (0 = first)
    FrameTime time;                  // the engine frame being begun
    int requestedWidth = 0;          // what Open asked for, pixels
    int requestedHeight = 0;
};

// Whether a picture arrives in this frame (asked only while playing).
using ArrivalRule = std::function<bool(const ScriptedFrameContext&)>;
// The picture to deliver (CV_8UC4, non-empty); may differ in size from the request.
using PictureSource = std::function<cv::Mat(const ScriptedFrameContext&)>;

// Arrival rules.
ArrivalRule ArriveEveryFrame();
ArrivalRule ArriveNever();
// From the n-th BeginFrame after Play on (n >= 1), every frame.
ArrivalRule ArriveFrom(std::int64_t n);
// Exactly in the listed sincePlay frames.
ArrivalRule ArriveAt(std::vector<std::int64_t> sincePlayFrames);
// In every period-th frame after Play (sincePlay = period, 2 * period, ...).
ArrivalRule ArriveEvery(std::int64_t period);

// Picture sources.
// The same picture at every delivery (copied at delivery; later edits of `picture` do not show).
PictureSource FixedPicture(cv::Mat picture);
// Delivery k gets pictures[k], the last one repeating (so a size change sticks).
PictureSource PictureSequence(std::vector<cv::Mat> pictures);
// A deterministic test picture: r grows left to right (0 at column 0, 255 at the last column), g
// grows top to bottom, b = index mod 256, a = 255. Tells flips, turns and deliveries apart.
cv::Mat PatternPicture(int width, int height, std::int64_t index);

struct FeedScript {
    ArrivalRule arrives = ArriveEveryFrame();
    // Empty: PatternPicture(delivered size, delivery index).
    PictureSource picture;
    // Size of the default pattern; 0 x 0 means the requested size.
    cv::Size deliveredSize{0, 0};
    int rotationAngle = 0;  // reported VideoRotationAngle(), degrees clockwise
    bool verticallyMirrored = false;
    double requestedFPS = 0.0;  // reported RequestedFPS()
    std::string objectName;     // reported Name(); empty: the device name
    // Non-empty: the device has failed (reported by Failure(), nothing more arrives). Set it on an
    // open feed's script to unplug the camera.
    std::string failure;
};

// One Open() call and what happened to that feed since.
struct ScriptedFeedRecord {
    std::string deviceName;
    int requestedWidth = 0;
    int requestedHeight = 0;
    int playCount = 0;
    int pauseCount = 0;
    int stopCount = 0;
    std::int64_t deliveries = 0;  // pictures latched
    bool destroyed = false;       // the feed object is gone
};

class ScriptedCamera : public CameraCapture {
public:
    // Devices in list order; every device gets the default script unless Script(name) says else.
    // Without a list: one back-facing device, "Scripted Camera". ScriptedCamera({}) has none.
    ScriptedCamera();
    explicit ScriptedCamera(std::vector<CameraDevice> devices);
    ScriptedCamera(std::initializer_list<CameraDevice> list)
        : ScriptedCamera(std::vector<CameraDevice>(list)) {}
    ~ScriptedCamera() override;
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;

    std::vector<CameraDevice> devices;  // what Devices() reports; may be edited at any time

    // The script of a device name (created from the default script on first use). Also works for
    // names that are not listed: a feed for an unlisted name delivers only if it has a script.
    // Edits apply to open feeds of that name from their next BeginFrame on.
    FeedScript& Script(const std::string& deviceName);
    // The script of listed devices without their own script. Edits apply to open feeds too.
    FeedScript& DefaultScript() { return *defaultScript_; }

    std::vector<CameraDevice> Devices() const override { return devices; }
    std::unique_ptr<CameraFeed> Open(const std::string& deviceName, int requestedWidth,
                                     int requestedHeight) override;
    void BeginFrame(const FrameTime& time) override;

    // Every Open() so far, in call order (a snapshot).
    std::vector<ScriptedFeedRecord> Openings() const;
    std::size_t openCount() const { return feeds_.size(); }
    // Number of BeginFrame calls received.
    std::int64_t beginFrameCount() const { return beginFrames_; }

    struct FeedState;  // shared by the camera and its feed

private:
    std::shared_ptr<FeedScript> defaultScript_;
    std::map<std::string, std::shared_ptr<FeedScript>> scripts_;
    std::vector<std::shared_ptr<FeedState>> feeds_;
    std::int64_t beginFrames_ = 0;
};

}  // namespace Velmora
