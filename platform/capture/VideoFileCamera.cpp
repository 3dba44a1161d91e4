#include "platform/capture/VideoFileCamera.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include <opencv2/videoio.hpp>

#include "platform/capture/FeedBase.h"
#include "platform/capture/FeedPixels.h"

namespace Velmora {

struct VideoFileCamera::FeedState : Velmora::FeedState {
    bool matches = false;                     // opened for this camera's device
    bool failed = false;                      // the file stopped yielding frames; reported once
    std::optional<cv::VideoCapture> capture;  // open while the feed is playing or paused
    double startTime = 0.0;
    bool started = false;        // startTime is set (first BeginFrame after Play)
    std::int64_t nextIndex = 0;  // frames taken since the start, by pacing
    cv::Mat frame;               // scratch: the decoded frame
};

namespace {

using VideoState = VideoFileCamera::FeedState;

class VideoFeed : public FeedBase<VideoState> {
public:
    VideoFeed(std::shared_ptr<VideoState> state, double fps)
        : FeedBase(std::move(state)), fps_(fps) {}

    double RequestedFPS() const override { return state_->matches ? fps_ : 0.0; }

private:
    void OnPlay() override { state_->started = false; }
    void OnStop() override {
        state_->capture.reset();  // releases the file; the next Play starts at its beginning
        state_->nextIndex = 0;
    }

    double fps_;
};

// FFmpeg reads every common file, OpenCV's own reader MJPEG .avi files. GStreamer (OpenCV's first
// choice otherwise) is left out: its start-up is slow, noisy and keeps memory for good.
bool OpenVideo(cv::VideoCapture& capture, const std::string& path) {
    return capture.open(path, cv::CAP_FFMPEG) || capture.open(path, cv::CAP_OPENCV_MJPEG);
}

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VideoFileCamera::VideoFileCamera(std::string path, VideoPacing pacing, Logger logger)
    : path_(std::move(path)), name_(FileName(path_)), pacing_(pacing), logger_(std::move(logger)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_, error)) {
        throw std::runtime_error("video file '" + path_ + "' does not exist or is not a file");
    }
    cv::VideoCapture capture;
    if (!OpenVideo(capture, path_)) {
        throw std::runtime_error("cannot open video file '" + path_ + "'");
    }
    cv::Mat first;
    if (!capture.read(first) || first.empty()) {
        throw std::runtime_error("video file '" + path_ + "' has no readable frame");
    }
    width_ = first.cols;
    height_ = first.rows;
    const double fps = capture.get(cv::CAP_PROP_FPS);
    if (std::isfinite(fps) && fps > 0.0 && fps < 1000.0) fps_ = fps;
}

VideoFileCamera::~VideoFileCamera() {
    for (const auto& feed : feeds_) {
        feed->capture.reset();
        feed->Halt();
        feed->matches = false;  // a feed outliving its camera never delivers again
    }
}

std::unique_ptr<CameraFeed> VideoFileCamera::Open(const std::string& deviceName, int, int) {
    auto state = std::make_shared<VideoState>();
    state->name = deviceName;
    state->matches = deviceName == name_;
    feeds_.push_back(state);
    return std::make_unique<VideoFeed>(std::move(state), fps_);
}

void VideoFileCamera::BeginFrame(const FrameTime& time) {
    std::erase_if(feeds_, [](const auto& feed) { return feed->destroyed; });
    for (const auto& feed : feeds_) {
        feed->latched = false;
        if (!feed->playing || !feed->matches || feed->failed) continue;
        if (!feed->capture) {
            OpenVideo(feed->capture.emplace(), path_);
            feed->nextIndex = 0;
        }
        // How many file frames are due by this frame: one per engine frame, or as many as scene
        // time has passed frame periods since the start (the first one at once).
        std::int64_t due = 1;
        if (pacing_ == VideoPacing::SceneTime) {
            if (!feed->started) {
                feed->startTime = time.time;
                feed->started = true;
            }
            const auto index =
                static_cast<std::int64_t>(std::floor((time.time - feed->startTime) * fps_ + 1e-6));
            due = index + 1 - feed->nextIndex;
            if (due <= 0) continue;
        }
        bool ok = true;
        for (std::int64_t k = 0; k < due && ok; ++k) {
            ok = feed->capture->isOpened() && feed->capture->grab();
            if (!ok) {
                // End of the file: loop.
                feed->capture->set(cv::CAP_PROP_POS_FRAMES, 0);
                ok = feed->capture->isOpened() && feed->capture->grab();
            }
        }
        if (ok) ok = feed->capture->retrieve(feed->frame) && !feed->frame.empty();
        feed->nextIndex += due;
        if (!ok) {
            feed->failed = true;
            if (logger_) logger_("video file '" + path_ + "' stopped delivering frames");
            continue;
        }
        ToRgba(feed->frame, feed->picture);
        feed->latched = true;
    }
}

}  // namespace Velmora
