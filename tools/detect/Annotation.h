#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/MarkerDetector.h"

namespace VelmoraTools {

// What a marker is labelled with: its id, or (for a family, whose designs share ids) the index
// of the design that matched, which is the family's own marker id.
enum class MarkerLabel { Id, Design };

// Names and writes the annotated pictures of one run into one directory.
class AnnotationWriter {
public:
    // `inputs` are all inputs of the run: no annotation may be written over one of them.
    // Creates `directory` when missing; throws std::runtime_error naming it when that fails or
    // it is not a directory.
    AnnotationWriter(std::filesystem::path directory, std::vector<std::string> inputs,
                     MarkerLabel label = MarkerLabel::Id);

    // The file for frame `frame` of input number `inputIndex` (0-based, in command-line order):
    // <stem>.png for a picture, <stem>-<frame, 6 digits>.png for a video frame; a stem that an
    // earlier input already used gets "-<inputIndex + 1>" appended, and so does a name that an
    // earlier call gave out. Call it once per frame: every call gives out a new name.
    std::filesystem::path outputPath(std::size_t inputIndex, int frame, bool fromVideo);

    // Writes `rgba` (CV_8UC4 r, g, b, a) with every marker outlined and labelled.
    // Throws std::runtime_error naming the output file when it is one of the inputs or cannot
    // be written.
    void write(const std::filesystem::path& output, const cv::Mat& rgba,
               const OpenCVVelmora::MarkerDetector::MarkerList& markers) const;

private:
    std::filesystem::path directory_;
    std::vector<std::string> inputs_;
    MarkerLabel label_;
    std::vector<std::string> stems_;  // per input, once decided
    std::set<std::string> usedStems_;
    std::set<std::string> usedNames_;  // file names given out, without ".png"
};

// Draws the outlines (Marker::drawContour) and labels of `markers` onto `rgba` in place.
void drawAnnotations(cv::Mat& rgba, const OpenCVVelmora::MarkerDetector::MarkerList& markers,
                     MarkerLabel label = MarkerLabel::Id);

}  // namespace VelmoraTools
