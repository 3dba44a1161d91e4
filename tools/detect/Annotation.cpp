/*
 * Draws detected markers onto pictures and saves the results under names unique within a run.
 * outputPath picks a name and remembers it, so its results depend on the order of calls; write
 * then takes that path, refuses it if it is an input, and draws on a copy of the frame. The
 * directory is prepared in the constructor, so a bad one fails before any frame is written.
 */
#include "Annotation.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace VelmoraTools {

namespace {

const cv::Scalar kOutline(0, 255, 0, 255);  // r, g, b, a: green
const cv::Scalar kLabel(255, 40, 40, 255);
const cv::Scalar kLabelShadow(0, 0, 0, 255);

// equivalent compares the files themselves and so sees through links, but it needs them to exist.
// weakly_canonical also resolves paths whose last parts are missing; if that fails, the files
// count as different.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    // Neither may exist yet as the same inode; compare what the names resolve to.
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

}  // namespace

void drawAnnotations(cv::Mat& rgba, const OpenCVVelmora::MarkerDetector::MarkerList& markers,
                     MarkerLabel label) {
    // Text grows with the picture: 1280 pixels wide gives scale 1.0 and thickness 2, 1920 gives
    // 1.5 and 3, and 640 or less stays at 0.5 and 1.
    const double fontScale = std::max(0.5, rgba.cols / 1280.0);
    const int thickness = std::max(1, static_cast<int>(fontScale * 2.0));
    for (const auto& marker : markers) {
        // The centre below weighs each corner by a quarter, which is an average just for four
        // points.
        if (marker->points.size() != 4) continue;
        marker->drawContour(rgba, kOutline);
        cv::Point2f centre(0.f, 0.f);
        for (const cv::Point& p : marker->points) centre += cv::Point2f(p) * 0.25f;
        const std::string text =
            std::to_string(label == MarkerLabel::Design ? marker->design : marker->id);
        int baseline = 0;
        const cv::Size textSize =
            cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline);
        // putText takes the text's bottom left corner, so half the width is subtracted and half
        // the height added to centre it; y grows downwards.
        const cv::Point origin(static_cast<int>(centre.x) - textSize.width / 2,
                               static_cast<int>(centre.y) + textSize.height / 2);
        // The dark text is drawn first and two pixels thicker, leaving a rim around the label that
        // keeps it readable on any background.
        cv::putText(rgba, text, origin, cv::FONT_HERSHEY_SIMPLEX, fontScale, kLabelShadow,
                    thickness + 2, cv::LINE_AA);
        cv::putText(rgba, text, origin, cv::FONT_HERSHEY_SIMPLEX, fontScale, kLabel, thickness,
                    cv::LINE_AA);
        // Mark corner 0 so that the design's orientation can be read off the picture.
        cv::circle(rgba, marker->points[0], thickness + 3, kLabel, cv::FILLED, cv::LINE_AA);
    }
}

AnnotationWriter::AnnotationWriter(std::filesystem::path directory, std::vector<std::string> inputs,
                                   MarkerLabel label)
    : directory_(std::move(directory)),
      inputs_(std::move(inputs)),
      label_(label),
      stems_(inputs_.size()) {
    std::error_code ec;
    if (!std::filesystem::exists(directory_, ec)) {
        std::filesystem::create_directories(directory_, ec);
        if (ec)
            throw std::runtime_error("annotation directory '" + directory_.string() +
                                     "': cannot be created: " + ec.message());
    }
    // Also catches a path that exists already but is an ordinary file.
    if (!std::filesystem::is_directory(directory_, ec))
        throw std::runtime_error("annotation directory '" + directory_.string() +
                                 "': is not a directory");
}

std::filesystem::path AnnotationWriter::outputPath(std::size_t inputIndex, int frame,
                                                   bool fromVideo) {
    // The stem is settled on an input's first call and reused after, so all frames of a video
    // share it. at() throws std::out_of_range for an unknown input.
    std::string& stem = stems_.at(inputIndex);
    if (stem.empty()) {
        stem = std::filesystem::path(inputs_[inputIndex]).stem().string();
        if (stem.empty()) stem = "input";
        const std::string base = stem;
        // For inputs a/x.png and b/x.png the second, index 1, finds "x" taken and becomes "x-2".
        // If that is taken too, the number goes on to 3.
        for (std::size_t n = inputIndex + 1; !usedStems_.insert(stem).second; ++n)
            stem = base + "-" + std::to_string(n);
    }
    std::string name = stem;
    if (fromVideo) {
        char number[16];
        std::snprintf(number, sizeof(number), "%06d", frame);
        name += std::string("-") + number;
    }
    // A picture's stem may equal a video frame's name (clip-000000.png beside clip.avi): the
    // later one gets the input's number too, so that no annotation replaces another.
    const std::string base = name;
    // For input index 1, a taken "clip-000000" becomes "clip-000000-2", then "clip-000000-2-2",
    // until the insert succeeds.
    for (int n = 1; !usedNames_.insert(name).second; ++n)
        name = base + "-" + std::to_string(inputIndex + 1) + (n > 1 ? "-" + std::to_string(n) : "");
    return directory_ / (name + ".png");
}

void AnnotationWriter::write(const std::filesystem::path& output, const cv::Mat& rgba,
                             const OpenCVVelmora::MarkerDetector::MarkerList& markers) const {
    // Checked against every input, not just the frame's own, and before anything is written, since
    // a later input may still have to be read.
    for (const std::string& input : inputs_) {
        if (sameFile(output, input))
            throw std::runtime_error("annotation '" + output.string() +
                                     "': refusing to overwrite input '" + input + "'");
    }
    cv::Mat canvas = rgba.clone();
    drawAnnotations(canvas, markers, label_);
    cv::Mat bgr;
    // imwrite expects blue first, and the alpha channel is dropped here.
    cv::cvtColor(canvas, bgr, cv::COLOR_RGBA2BGR);
    bool written = false;
    // imwrite can fail by returning false or by throwing, for instance on a bad path or an encoder
    // error; both end in the same message.
    try {
        written = cv::imwrite(output.string(), bgr);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written)
        throw std::runtime_error("annotation '" + output.string() + "': cannot be written");
}

}  // namespace VelmoraTools
