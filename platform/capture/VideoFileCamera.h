#pragma once
// A recorded video played as a camera: one device, named after the file, whose feed delivers the
// file's frames in order, looping at the end. Implements CameraCapture.
//
// Pacing: by scene time at the file's frame rate (frames the engine is too slow for are
// skipped), or one file frame per engine frame (exact and independent of the clock, for tests and
// frame-by-frame runs). Frames are decoded on the main thread in BeginFrame; they come at the
// file's own size whatever size was requested (as a device delivers its nearest size).
//
// Files are read with FFmpeg, or OpenCV's own reader for MJPEG .avi files.
// Each feed opens the file for itself when it starts playing; Stop releases it and the next Play
// starts again at the first frame, Pause keeps the position. Feeds may outlive the camera; they
// then keep their last picture and deliver no more.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CameraCapture.h"

namespace Velmora {

enum class VideoPacing { SceneTime, EveryEngineFrame };

class VideoFileCamera : public CameraCapture {
public:
    using Logger = std::function<void(const std::string& line)>;

    // Opens the file once to check it and to learn its size and frame rate. Throws
    // std::runtime_error naming the file when it cannot be opened or yields no frame.
    // `logger` (optional) hears, once per feed, when a file stops yielding frames mid-play.
    explicit VideoFileCamera(std::string path, VideoPacing pacing = VideoPacing::SceneTime,
                             Logger logger = {});
    ~VideoFileCamera() override;
    VideoFileCamera(const VideoFileCamera&) = delete;
    VideoFileCamera& operator=(const VideoFileCamera&) = delete;

    bool isFrontFacing = false;  // for the device record

    const std::string& path() const { return path_; }
    // The device name: the file name without its folders.
    const std::string& deviceName() const { return name_; }
    int frameWidth() const { return width_; }
    int frameHeight() const { return height_; }
    // Frames per second of the file (30 when the file does not say); reported as RequestedFPS.
    double framesPerSecond() const { return fps_; }

    std::vector<CameraDevice> Devices() const override { return {{name_, isFrontFacing}}; }
    // A name other than deviceName() gives a feed that never delivers.
    std::unique_ptr<CameraFeed> Open(const std::string& deviceName, int requestedWidth,
                                     int requestedHeight) override;
    void BeginFrame(const FrameTime& time) override;

    struct FeedState;  // shared by the camera and its feed

private:
    std::string path_;
    std::string name_;
    VideoPacing pacing_;
    Logger logger_;
    int width_ = 0, height_ = 0;
    double fps_ = 30.0;
    std::vector<std::shared_ptr<FeedState>> feeds_;
};

}  // namespace Velmora
