#include "tools/common/FrameSource.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "pictures/PictureFile.h"

namespace VelmoraTools {

namespace {

using VelmoraPictures::decodePictureFile;
using VelmoraPictures::PictureDecodeError;
using VelmoraPictures::QuietStderr;

std::runtime_error inputError(const std::string& path, const std::string& problem) {
    return std::runtime_error("input '" + path + "': " + problem);
}

// FFmpeg plays nearly every file; OpenCV's own MJPEG reader is the fallback. Other backends are
// not tried: GStreamer would be next, and its plugin scan probes devices and leaks on the way.
bool openVideo(cv::VideoCapture& video, const std::string& path) {
    QuietStderr quiet;
    for (const int backend : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
        try {
            if (video.open(path, backend) && video.isOpened()) return true;
        } catch (const cv::Exception&) {
            // This backend cannot take the file; the next may.
        }
    }
    return false;
}

bool nextFrame(cv::VideoCapture& video, cv::Mat& decoded) {
    QuietStderr quiet;
    return video.read(decoded) && !decoded.empty();
}

}  // namespace

void toRgba(const cv::Mat& decoded, cv::Mat& rgba) {
    cv::Mat eightBit;
    if (decoded.depth() == CV_8U) {
        eightBit = decoded;
    } else if (decoded.depth() == CV_16U) {
        decoded.convertTo(eightBit, CV_8U, 1.0 / 257.0);
    } else {
        // Floating-point pictures are taken to be in 0..1.
        decoded.convertTo(eightBit, CV_8U, decoded.depth() >= CV_32F ? 255.0 : 1.0);
    }
    switch (eightBit.channels()) {
        case 1:
            cv::cvtColor(eightBit, rgba, cv::COLOR_GRAY2RGBA);
            break;
        case 3:
            cv::cvtColor(eightBit, rgba, cv::COLOR_BGR2RGBA);
            break;
        case 4:
            cv::cvtColor(eightBit, rgba, cv::COLOR_BGRA2RGBA);
            break;
        default:
            throw std::invalid_argument("a frame with " + std::to_string(eightBit.channels()) +
                                        " channels cannot be converted to RGBA");
    }
}

void forEachFrame(const std::string& path, const std::function<void(const InputFrame&)>& onFrame) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw inputError(path, "no such file");
    if (std::filesystem::is_directory(path, ec)) throw inputError(path, "is a directory");

    cv::Mat rgba;
    bool isPicture = false;
    {
        QuietStderr quiet;
        isPicture = cv::haveImageReader(path);
    }
    if (isPicture) {
        cv::Mat picture;
        try {
            picture = decodePictureFile(path);
        } catch (const PictureDecodeError& e) {
            throw inputError(path, e.what());
        }
        toRgba(picture, rgba);
        onFrame(InputFrame{0, false, rgba});
        return;
    }

    cv::VideoCapture video;
    if (!openVideo(video, path))
        throw inputError(path, "is neither a readable picture nor a playable video");
    cv::Mat decoded;
    int index = 0;
    const double stated = video.get(cv::CAP_PROP_FRAME_COUNT);
    const int statedFrames =
        stated >= 1 && stated < 1e9 ? static_cast<int>(std::lround(stated)) : 0;
    while (nextFrame(video, decoded)) {
        toRgba(decoded, rgba);
        onFrame(InputFrame{index, true, rgba, statedFrames});
        ++index;
    }
    if (index == 0) throw inputError(path, "video has no readable frames");
    // The container states how many frames it holds (estimated from the duration for some
    // formats, hence one frame of slack): fewer read means the file is cut off or corrupt.
    if (stated > index + 1.0)
        throw inputError(path, "video ended early: " + std::to_string(index) + " of " +
                                   std::to_string(static_cast<long long>(stated)) + " frames read");
}

}  // namespace VelmoraTools
