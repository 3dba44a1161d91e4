#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "PageLayout.h"
#include "detection/MarkerDesign.h"

namespace VelmoraTools {

enum class PrintFormat { Pdf, Svg, Png };

struct PrintSettings {
    PageLayoutSettings layout;
    PrintFormat format = PrintFormat::Pdf;
    // Resolution of PNG pages, dots per inch; ignored for PDF and SVG. 50..600.
    double dpi = 300;
    // The design number each caption gives, one per design (e.g. a family's marker ids); empty:
    // the design's position in the list.
    std::vector<int> designNumbers;
};

// The text under a marker: its id and its position in the designs list.
std::string markerCaption(int id, int designIndex);

// Renders the pages with every design in `designs`, in order, each with its quiet zone, cut
// marks and caption, and the printed size stated at the top of every page. The marker's cells
// come from the shared marker drawing (drawMarkerImage) and are painted as exact rectangles.
// Returns the file contents: one PDF with every page, or one SVG or PNG per page. Throws
// LayoutError when a marker does not fit the page, std::invalid_argument for an invalid design
// or a dpi out of range, std::runtime_error when the drawing library fails.
std::vector<std::string> printMarkers(const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                                      const PrintSettings& settings);

// One page with `picture` (CV_8UC1, e.g. a ChArUco board) printed at exactly widthMm x heightMm,
// centred below the `header` line, pixel for pixel without smoothing. Throws LayoutError when it
// does not fit the page, std::invalid_argument for a picture that is not grey or a dpi out of
// range.
std::vector<std::string> printCharucoBoard(const cv::Mat& picture, double widthMm, double heightMm,
                                           const std::string& header,
                                           const PrintSettings& settings);

}  // namespace VelmoraTools
