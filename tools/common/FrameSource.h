#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

namespace VelmoraTools {

// One frame of an input: `rgba` is CV_8UC4 with bytes r, g, b, a (the byte order of the
// application's camera frames), row 0 at the top. It is only valid during the callback.
struct InputFrame {
    int index = 0;           // 0 for a picture; 0, 1, 2, ... for the frames of a video
    bool fromVideo = false;  // the input was played as a video
    const cv::Mat& rgba;
    int statedFrames = 0;  // a video's frame count as its container states it; 0 unknown
};

// Reads `path` as a picture if OpenCV can decode it as one, otherwise as a video, and calls
// `onFrame` for the picture or for every video frame in order. Throws std::runtime_error naming
// the file when it does not exist, is neither a picture nor a playable video, has no frames, or
// claims more pixels than OpenCV decodes; and, after the frames it could read, when a video
// ends more than a frame before the count its container states (cut off or corrupt).
// The decoders' own messages on stderr are suppressed while they run.
void forEachFrame(const std::string& path, const std::function<void(const InputFrame&)>& onFrame);

// Converts a decoded picture or video frame (1, 3 or 4 channels in OpenCV's BGR order, any depth)
// to CV_8UC4 r, g, b, a.
void toRgba(const cv::Mat& decoded, cv::Mat& rgba);

}  // namespace VelmoraTools
