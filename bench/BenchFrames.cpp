#include "BenchFrames.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/BuiltInDesign.h"
#include "detection/MarkerGrid.h"
#include "detection/PinholeModel.h"

namespace VelmoraBench {

namespace {

// One marker cell of the grid per count; the counts the benchmarks use are squares.
int gridSide(int markerCount) {
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(markerCount))));
    if (side * side != markerCount)
        throw std::invalid_argument("marker count " + std::to_string(markerCount) +
                                    " is not a square");
    return side;
}

// A design's four quarter turns, packed.
OpenCVVelmora::PackedTurns turnsOf(const OpenCVVelmora::MarkerDesign& design) {
    const cv::Mat bits = OpenCVVelmora::toBitGrid(design);
    return OpenCVVelmora::packTurns(bits.ptr<uchar>(), design.gridSize);
}

// The background with the sheets the markers are printed on: a white margin of 0.15 marker sides,
// so that clutter never touches a marker's outline, for any of the detectors compared. All sheets
// go down before any marker, so that no sheet covers a neighbouring marker.
cv::Mat backgroundWithSheets(const FrameLayout& layout) {
    cv::Mat frame = benchBackground(layout.size);
    const cv::Mat white(8, 8, CV_8UC1, cv::Scalar(255));
    for (const VelmoraTest::Pose& pose : layout.poses)
        VelmoraTest::drawPictureAt(frame, white,
                                   VelmoraTest::projectCorners(pose, layout.camMatrix, 0.65));
    return frame;
}

// What a photo of a desk adds to a plain room, at the density of one: lines of printed text,
// specks and dust, cables, keys, and dark frames of screens, books and pictures, whose outer
// and inner outlines are quadrilaterals that every detector must look at and reject. The same
// desk at every frame size, as a camera of another resolution would see it: several hundred
// contours at 640 x 480 and more at larger sizes, as the shared photo sets have.
void addDeskClutter(cv::Mat& frame, std::uint32_t seed) {
    cv::RNG rng(seed);
    const int w = frame.cols;
    const int h = frame.rows;
    const double scale = std::min(w, h) / 480.0;
    auto point = [&] { return cv::Point(rng.uniform(0, w), rng.uniform(0, h)); };
    auto dark = [&] {
        const int g = rng.uniform(0, 110);
        return cv::Scalar(g, g, g, 255);
    };
    static const char* const words[] = {"the",  "marker",  "desk",   "0451", "notes", "AR",
                                        "lamp", "Velmora", "coffee", "x",    "page",  "12:30"};
    // Printed text: short lines of small words.
    for (int block = 0; block < 14; ++block) {
        const cv::Point origin = point();
        const double fontScale = rng.uniform(0.4, 0.9) * scale;
        const int lines = rng.uniform(3, 9);
        for (int line = 0; line < lines; ++line) {
            std::string text;
            for (int k = rng.uniform(2, 6); k > 0; --k)
                text += std::string(words[rng.uniform(0, 12)]) + " ";
            cv::putText(frame, text, origin + cv::Point(0, static_cast<int>(line * 22 * fontScale)),
                        cv::FONT_HERSHEY_PLAIN, fontScale * 1.6, dark(), 1, cv::LINE_AA);
        }
    }
    // Specks.
    for (int i = 0; i < 800; ++i) {
        cv::circle(frame, point(), rng.uniform(1, std::max(2, static_cast<int>(4 * scale))), dark(),
                   cv::FILLED, cv::LINE_AA);
    }
    // Cables: long thick curves.
    for (int i = 0; i < 6; ++i) {
        std::vector<cv::Point> curve{point()};
        for (int k = 0; k < 6; ++k) {
            curve.push_back(curve.back() +
                            cv::Point(rng.uniform(-w / 5, w / 5), rng.uniform(-h / 5, h / 5)));
        }
        cv::polylines(frame, curve, false, dark(),
                      std::max(2, static_cast<int>(rng.uniform(3, 8) * scale)), cv::LINE_AA);
    }
    // Keys: rows of small dark squares with light gaps.
    for (int pad = 0; pad < 2; ++pad) {
        const cv::Point origin = point();
        const int key = std::max(6, static_cast<int>(rng.uniform(10, 18) * scale));
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 12; ++c) {
                const cv::Rect cell(origin.x + c * (key + key / 4), origin.y + r * (key + key / 4),
                                    key, key);
                cv::rectangle(frame, cell, dark(), cv::FILLED, cv::LINE_AA);
            }
        }
    }
    // Dark frames: screens, books, pictures.
    for (int i = 0; i < 30; ++i) {
        const cv::RotatedRect box(point(),
                                  cv::Size2f(static_cast<float>(rng.uniform(h / 10, h / 3)),
                                             static_cast<float>(rng.uniform(h / 10, h / 3))),
                                  static_cast<float>(rng.uniform(-30.0, 30.0)));
        cv::Point2f v[4];
        box.points(v);
        std::vector<cv::Point> quad(v, v + 4);
        cv::polylines(frame, quad, true, dark(),
                      std::max(2, static_cast<int>(rng.uniform(3, 12) * scale)), cv::LINE_AA);
    }
}

}  // namespace

FrameLayout makeLayout(cv::Size size, int markerCount) {
    FrameLayout layout;
    layout.size = size;
    const cv::Matx33d camera = OpenCVVelmora::defaultCameraMatrix(size);
    layout.camMatrix = cv::Mat(camera);
    const double f = camera(0, 0);
    layout.distCoeffs = VelmoraTest::zeroDistortion();
    const int side = gridSide(markerCount);
    const double cellW = static_cast<double>(size.width) / side;
    const double cellH = static_cast<double>(size.height) / side;
    // Marker side on screen: 0.6 of a grid cell. Large enough that a marker turned by 45 degrees
    // still passes the detector's contour length filter (width / 5 boundary pixels, and a
    // diagonal edge has only 1 / sqrt(2) pixels per unit length), small enough that turned
    // neighbours never overlap their outlines.
    const double markerPixels = 0.6 * std::min(cellW, cellH);
    const double distance = f / markerPixels;
    for (int k = 0; k < markerCount; ++k) {
        const double u = (k % side + 0.5) * cellW - size.width * 0.5;
        const double v = (k / side + 0.5) * cellH - size.height * 0.5;
        const double roll = std::fmod(17.0 + 53.0 * k, 360.0);
        const double tiltX = (k % 3 - 1) * 18.0;
        const double tiltY = ((k / 3) % 3 - 1) * 15.0;
        layout.poses.push_back(VelmoraTest::facingPose(distance, roll, tiltX, tiltY,
                                                       u / markerPixels, v / markerPixels));
    }
    return layout;
}

cv::Mat benchBackground(cv::Size size) {
    cv::Mat frame = VelmoraTest::clutterBackground(size, 20261222u);
    addDeskClutter(frame, 20261224u);
    return frame;
}

cv::Mat renderDesigns(const FrameLayout& layout,
                      const std::vector<OpenCVVelmora::MarkerDesign>& designs) {
    cv::Mat frame = backgroundWithSheets(layout);
    for (std::size_t i = 0; i < layout.poses.size(); ++i) {
        VelmoraTest::drawDesign(frame, designs[i % designs.size()], layout.poses[i],
                                layout.camMatrix);
    }
    return frame;
}

cv::Mat renderPictures(const FrameLayout& layout, const std::vector<PeerMarkerPicture>& pictures) {
    cv::Mat frame = backgroundWithSheets(layout);
    for (std::size_t i = 0; i < layout.poses.size(); ++i) {
        const PeerMarkerPicture& picture = pictures[i % pictures.size()];
        // The marker frame's unit is the black square's side; the picture reaches beyond it.
        const double square = picture.grey.cols - 2.0 * picture.inset;
        const double halfSide = 0.5 * picture.grey.cols / square;
        VelmoraTest::drawPictureAt(
            frame, picture.grey,
            VelmoraTest::projectCorners(layout.poses[i], layout.camMatrix, halfSide));
    }
    return frame;
}

std::vector<OpenCVVelmora::MarkerDesign> distinctRandomDesigns(int count, std::uint32_t seed) {
    std::set<OpenCVVelmora::PackedGrid> taken;
    auto takeAllTurns = [&taken](const OpenCVVelmora::PackedTurns& turns) {
        taken.insert(turns.begin(), turns.end());
    };
    takeAllTurns(turnsOf(OpenCVVelmora::builtInDesign()));
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    for (std::uint32_t s = seed; static_cast<int>(designs.size()) < count; ++s) {
        OpenCVVelmora::MarkerDesign design = VelmoraTest::randomDesign(5, s);
        const OpenCVVelmora::PackedTurns turns = turnsOf(design);
        if (taken.count(turns[0]) != 0) continue;
        takeAllTurns(turns);
        designs.push_back(std::move(design));
    }
    return designs;
}

}  // namespace VelmoraBench
