/*
 * Moves camera pictures between OpenCV matrices and flat pixel buffers: ToRgba brings a frame into
 * r, g, b, a order, and CopyRgbaPixels hands such a picture to a caller's buffer with the top row
 * first.
 */
#include "platform/capture/FeedPixels.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace Velmora {

void CopyRgbaPixels(const cv::Mat& picture, std::span<Color32> out) {
    const std::size_t width = static_cast<std::size_t>(picture.cols);
    const std::size_t height = static_cast<std::size_t>(picture.rows);
    // Checked before the empty case, so an empty picture is accepted only with an empty buffer.
    if (out.size() != width * height) {
        throw std::invalid_argument("GetPixels32: the buffer holds " + std::to_string(out.size()) +
                                    " pixels but the picture is " + std::to_string(width) + " x " +
                                    std::to_string(height) + " (" + std::to_string(width * height) +
                                    " pixels)");
    }
    if (picture.empty()) return;
    if (picture.type() != CV_8UC4) {
        throw std::invalid_argument("GetPixels32: the picture is not CV_8UC4");
    }
    // A matrix may have padding between its rows, for instance as a view into a larger one, while
    // `out` is packed; one memcpy over the whole picture would shear it.
    for (std::size_t y = 0; y < height; ++y) {
        std::memcpy(out.data() + y * width, picture.ptr(static_cast<int>(y)),
                    width * sizeof(Color32));
    }
}

void ToRgba(const cv::Mat& frame, cv::Mat& rgba) {
    switch (frame.type()) {
        case CV_8UC3:
            cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
            return;
        case CV_8UC4:
            cv::cvtColor(frame, rgba, cv::COLOR_BGRA2RGBA);
            return;
        case CV_8UC1:
            cv::cvtColor(frame, rgba, cv::COLOR_GRAY2RGBA);
            return;
        default:
            throw std::invalid_argument("camera frame of unsupported type " +
                                        cv::typeToString(frame.type()) +
                                        " (expected 8-bit BGR, BGRA or grey)");
    }
}

}  // namespace Velmora
