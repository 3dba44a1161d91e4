#pragma once

// NumPy frames in, the detector's frame out.

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>
#include <string>

namespace VelmoraPython {

// How the colour channels of a frame are ordered; an alpha channel, if any, comes last.
enum class ChannelOrder { Bgr, Rgb };

// A frame as the caller gave it, not yet converted.
struct FrameView {
    pybind11::array array;  // keeps the pixels alive while `pixels` looks at them
    cv::Mat pixels;         // CV_8UC1, CV_8UC3 or CV_8UC4 over the array's memory
    ChannelOrder order = ChannelOrder::Bgr;
};

// Checks `frame` (uint8; H x W grey, or H x W x 1, 3 or 4 channels) and `order` ("bgr", "rgb",
// "bgra" or "rgba"; ignored for grey) and looks at the pixels in place. It copies only an array
// whose rows are not each one run of whole pixels (a channel slice, a reversed or transposed
// view). Needs the GIL. Throws std::invalid_argument naming the problem.
FrameView viewFrame(const pybind11::array& frame, const std::string& order);

// The frame as the detector takes it: bytes r, g, b, a, the layout of the application's camera
// frames and of velmora-detect's pictures, so a picture gives the same markers everywhere.
// Returns `view.pixels` itself for an r, g, b, a array, else converts into `storage`. Runs
// without the GIL.
const cv::Mat& toDetectorFrame(const FrameView& view, cv::Mat& storage);

}  // namespace VelmoraPython
