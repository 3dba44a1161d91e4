#pragma once
// Real webcams through Video4Linux2. Implements CameraCapture.
//
// Devices: the /dev/video* nodes that can capture video (VIDIOC_QUERYCAP reports
// V4L2_CAP_VIDEO_CAPTURE), in node-number order, named by their card name (a repeated name gets
// " (2)", " (3)", ...). The list is read afresh on every call, so cameras may come and go. Linux
// does not say which way a camera faces: the names given to the constructor face the user.
//
// Feeds: Play starts a capture thread that opens the node (OpenCV's V4L2 backend, the requested
// width and height asked for), reads frames, converts them to RGBA and leaves the newest in a
// mutex-protected slot; BeginFrame takes it over on the main thread without waiting. Pause keeps
// the thread and the device; Stop ends the thread and releases the device without waiting for
// it (the thread is joined once it has finished, or when the camera is destroyed). A device that
// cannot be opened or stops delivering (unplugged) delivers no more frames and says why through
// the feed's Failure(); the logger hears it once per play, from BeginFrame on the main thread.
// Feeds may outlive the camera; they then keep their last picture and deliver no more. Lacks:
// format and frame-rate choice, controls.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "platform/CameraCapture.h"

namespace Velmora {

struct V4L2Node {
    std::string path;  // e.g. /dev/video0
    std::string name;  // the device name reported in Devices()
};

// The capture-capable nodes named video<N> in `directory`, in N order. Nodes that cannot be
// opened or queried, or cannot capture, are skipped; a missing directory gives an empty list.
std::vector<V4L2Node> ListV4L2Nodes(const std::string& directory = "/dev");

// How the camera reaches the devices; the defaults are the real ones. Tests put stand-ins here.
struct V4L2Access {
    // The devices; empty: ListV4L2Nodes("/dev").
    std::function<std::vector<V4L2Node>()> listNodes;
    // Opens a node for capture (called on the capture thread); empty: cv::VideoCapture with
    // cv::CAP_V4L2. A null or unopened capture counts as a device that cannot be opened.
    std::function<std::unique_ptr<cv::VideoCapture>(const std::string& path)> openCapture;
};

class V4L2Camera : public CameraCapture {
public:
    using Logger = std::function<void(const std::string& line)>;

    explicit V4L2Camera(std::set<std::string> frontFacingNames = {}, Logger logger = {},
                        V4L2Access access = {});
    ~V4L2Camera() override;  // stops every capture thread and waits for them
    V4L2Camera(const V4L2Camera&) = delete;
    V4L2Camera& operator=(const V4L2Camera&) = delete;

    std::vector<CameraDevice> Devices() const override;
    // `deviceName` is a listed name (or a listed node path; the feed's Name() is then the listed
    // name); anything else gives a feed that never delivers.
    std::unique_ptr<CameraFeed> Open(const std::string& deviceName, int requestedWidth,
                                     int requestedHeight) override;
    void BeginFrame(const FrameTime& time) override;

    struct FeedState;  // shared by the camera and its feed

private:
    std::set<std::string> frontFacing_;
    Logger logger_;
    V4L2Access access_;
    std::vector<std::shared_ptr<FeedState>> feeds_;
};

}  // namespace Velmora
