/*
 * Validates a NumPy frame and views its pixels as a cv::Mat, then converts that view to r, g, b,
 * a. viewFrame comes first and needs the GIL; toDetectorFrame works on the cv::Mat header alone,
 * so it can run without it. The array held in FrameView keeps the viewed memory alive between the
 * two.
 */
#include "FrameArray.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace py = pybind11;

namespace VelmoraPython {

namespace {

std::invalid_argument frameError(const std::string& problem) {
    return std::invalid_argument("frame: " + problem);
}

// Formats a shape as Python prints a tuple, with the trailing comma for one dimension: (5,).
std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// Whole pixels one after another within each row, rows going down: what a cv::Mat header with a
// row step can describe.
bool rowsArePixelRuns(const py::array& a, py::ssize_t channels) {
    // A colour frame 640 wide has strides (1920, 3, 1) and passes. Its crop to 10 columns keeps
    // those strides and passes too, as 1920 >= 30. Reversing the channels makes the last stride
    // -1, which fails.
    const bool pixelsPacked =
        a.ndim() == 2 ? a.strides(1) == 1 : a.strides(2) == 1 && a.strides(1) == channels;
    // Refuses negative and overlapping row steps; padding after a row is fine.
    return pixelsPacked && a.strides(0) >= a.shape(1) * channels;
}

}  // namespace

FrameView viewFrame(const py::array& frame, const std::string& order) {
    FrameView view;
    bool alphaNamed = false;
    if (order == "bgr" || order == "bgra") {
        view.order = ChannelOrder::Bgr;
    } else if (order == "rgb" || order == "rgba") {
        view.order = ChannelOrder::Rgb;
    } else {
        throw std::invalid_argument("order '" + order + "' is not 'bgr', 'rgb', 'bgra' or 'rgba'");
    }
    alphaNamed = order.size() == 4;

    if (!frame.dtype().is(py::dtype::of<std::uint8_t>()))
        throw frameError("expected a uint8 array, got dtype " +
                         std::string(py::str(frame.dtype())));
    if (frame.ndim() != 2 && frame.ndim() != 3)
        throw frameError("expected shape (height, width) or (height, width, channels), got " +
                         shapeText(frame));
    const py::ssize_t channels = frame.ndim() == 2 ? 1 : frame.shape(2);
    if (channels != 1 && channels != 3 && channels != 4)
        throw frameError("expected 1, 3 or 4 channels, got shape " + shapeText(frame));
    if (frame.shape(0) == 0 || frame.shape(1) == 0)
        throw frameError("empty array of shape " + shapeText(frame));
    // Keeps the casts to int below lossless and four bytes per pixel of one row within int.
    constexpr py::ssize_t kMaxSide = std::numeric_limits<int>::max() / 4;
    if (frame.shape(0) > kMaxSide || frame.shape(1) > kMaxSide)
        throw frameError("shape " + shapeText(frame) + " is too large");
    if (alphaNamed && channels != 4)
        throw std::invalid_argument("order '" + order + "' needs 4 channels, the frame has " +
                                    std::to_string(channels));

    view.array =
        rowsArePixelRuns(frame, channels) ? frame : py::array::ensure(frame, py::array::c_style);
    if (!view.array) throw py::error_already_set();
    // This header owns no pixels; its row step comes from view.array, which may be a packed copy
    // with other strides than the caller's frame.
    view.pixels = cv::Mat(static_cast<int>(frame.shape(0)), static_cast<int>(frame.shape(1)),
                          CV_8UC(static_cast<int>(channels)),
                          // The detector only reads the frame; read-only arrays are fine.
                          const_cast<void*>(view.array.data()),
                          static_cast<std::size_t>(view.array.strides(0)));
    return view;
}

// The result refers to one of the two arguments, so both must outlive its use.
const cv::Mat& toDetectorFrame(const FrameView& view, cv::Mat& storage) {
    const bool bgr = view.order == ChannelOrder::Bgr;
    switch (view.pixels.channels()) {
        case 1:
            cv::cvtColor(view.pixels, storage, cv::COLOR_GRAY2RGBA);
            return storage;
        case 3:
            cv::cvtColor(view.pixels, storage, bgr ? cv::COLOR_BGR2RGBA : cv::COLOR_RGB2RGBA);
            return storage;
        // Four channels, as viewFrame admits only 1, 3 or 4.
        default:
            if (!bgr) return view.pixels;
            cv::cvtColor(view.pixels, storage, cv::COLOR_BGRA2RGBA);
            return storage;
    }
}

}  // namespace VelmoraPython
