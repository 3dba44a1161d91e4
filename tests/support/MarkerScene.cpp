/*
 * Makes synthetic camera frames: a background comes first, designs are warped onto it, and light,
 * exposure or blur changes then alter the frame in place, reaching only what is already drawn. A
 * pose becomes four image corners in projectCorners, drawDesignAt widens them by the quiet zone,
 * and drawPictureAt does the warp. Each function that needs randomness starts its own generator
 * from the caller's seed, so calls share no state and results repeat.
 */
#include "MarkerScene.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/MarkerGrid.h"
#include "detection/MarkerImage.h"

namespace VelmoraTest {

namespace {

constexpr double kPi = 3.14159265358979323846;

// With y pointing down, a positive angle turns clockwise on screen: 90 degrees takes (1, 0, 0) to
// (0, 1, 0), from right to down.
cv::Matx33d rotationZ(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}
cv::Matx33d rotationX(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
}
cv::Matx33d rotationY(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
}

cv::Scalar rgba(int grey) { return cv::Scalar(grey, grey, grey, 255); }

// Applies a homography; dividing by the third component is what gives the perspective, so the
// point must not map to infinity.
cv::Point2f mapPoint(const cv::Matx33d& h, double x, double y) {
    const cv::Vec3d p = h * cv::Vec3d(x, y, 1);
    return {static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2])};
}

float longestSide(const Quad& q) {
    float longest = 0;
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2f d = q[i] - q[(i + 1) % 4];
        longest = std::max(longest, std::sqrt(d.dot(d)));
    }
    return longest;
}

}  // namespace

Pose facingPose(double distance, double rollDegrees, double tiltXDegrees, double tiltYDegrees,
                double offsetX, double offsetY) {
    // Matrix products act right to left on a marker point: the y tilt first, then the x tilt, then
    // the roll. Reordering the factors changes the pose whenever more than one angle is set. The
    // offsets go into the translation and are not rotated.
    return poseFromRt(rotationZ(rollDegrees) * rotationX(tiltXDegrees) * rotationY(tiltYDegrees),
                      cv::Vec3d(offsetX, offsetY, distance));
}

Pose poseFromRt(const cv::Matx33d& r, const cv::Vec3d& t) {
    Pose pose;
    cv::Rodrigues(r, pose.rvec);
    pose.tvec = t;
    return pose;
}

cv::Mat cameraMatrix(double f, cv::Size frameSize) {
    return (cv::Mat_<double>(3, 3) << f, 0, frameSize.width / 2.0, 0, f, frameSize.height / 2.0, 0,
            0, 1);
}

cv::Mat zeroDistortion() { return cv::Mat::zeros(1, 4, CV_64FC1); }

cv::Mat plainBackground(cv::Size size, int grey) { return cv::Mat(size, CV_8UC4, rgba(grey)); }

cv::Mat gradientBackground(cv::Size size, int leftGrey, int rightGrey) {
    cv::Mat frame(size, CV_8UC4);
    for (int x = 0; x < size.width; ++x) {
        // A frame one pixel wide would divide by zero, so it gets the left grey. At width 5, from
        // 230 to 150, column 1 has f = 0.25 and grey 210.
        const double f = size.width > 1 ? static_cast<double>(x) / (size.width - 1) : 0.0;
        frame.col(x).setTo(
            rgba(static_cast<int>(std::lround(leftGrey + f * (rightGrey - leftGrey)))));
    }
    return frame;
}

cv::Mat clutterBackground(cv::Size size, std::uint32_t seed) {
    cv::Mat frame = gradientBackground(size, 190, 120);
    cv::RNG rng(seed);
    const int w = size.width;
    const int h = size.height;
    // The shape count follows the area, with at least four: 640 x 480 gives 307200 / 15000 = 20.
    const int count = std::max(4, w * h / 15000);
    auto point = [&] { return cv::Point(rng.uniform(0, w), rng.uniform(0, h)); };
    auto colour = [&] {
        return cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255);
    };
    const int minSide = std::max(4, std::min(w, h) / 40);
    // The upper bound of rng.uniform is exclusive, so maxSide is kept above minSide even in tiny
    // frames. For 640 x 480 the sides run from 12 to 79.
    const int maxSide = std::max(minSide + 1, std::min(w, h) / 6);
    for (int i = 0; i < count; ++i) {
        switch (rng.uniform(0, 5)) {
            case 0: {  // filled rotated rectangle, often dark: a quad for the candidate filter
                const cv::RotatedRect box(
                    point(),
                    cv::Size2f(static_cast<float>(rng.uniform(minSide, maxSide)),
                               static_cast<float>(rng.uniform(minSide, maxSide))),
                    static_cast<float>(rng.uniform(0.0, 180.0)));
                cv::Point2f v[4];
                box.points(v);
                cv::Point p[4];
                for (int k = 0; k < 4; ++k) p[k] = v[k];
                // About half the rectangles are dark grey (0 to 79), the rest any colour.
                const cv::Scalar c = rng.uniform(0, 2) ? rgba(rng.uniform(0, 80)) : colour();
                cv::fillConvexPoly(frame, p, 4, c, cv::LINE_AA);
                break;
            }
            case 1:
                cv::line(frame, point(), point(), colour(), rng.uniform(1, 6), cv::LINE_AA);
                break;
            case 2: {
                static const char* const words[] = {"Velmora", "42", "AR", "table", "x7-Q"};
                cv::putText(frame, words[rng.uniform(0, 5)], point(), cv::FONT_HERSHEY_SIMPLEX,
                            rng.uniform(0.5, 2.5), colour(), rng.uniform(1, 4), cv::LINE_AA);
                break;
            }
            case 3:
                cv::circle(frame, point(), rng.uniform(minSide / 2 + 1, maxSide / 2 + 2), colour(),
                           rng.uniform(0, 2) ? cv::FILLED : rng.uniform(1, 5), cv::LINE_AA);
                break;
            default: {  // checker patch
                // The max keeps the range from being empty when minSide is 4 or less; squares are
                // then 3 px.
                const int square = rng.uniform(3, std::max(4, minSide));
                const int n = rng.uniform(2, 7);
                const cv::Point origin = point();
                for (int r = 0; r < n; ++r) {
                    for (int c = (r % 2); c < n; c += 2) {
                        const cv::Rect cell(origin.x + c * square, origin.y + r * square, square,
                                            square);
                        // The origin lies inside the frame, so cells can spill over only the right
                        // and bottom edges, where the intersection cuts them off.
                        cv::rectangle(frame, cell & cv::Rect(0, 0, w, h), rgba(20), cv::FILLED);
                    }
                }
                break;
            }
        }
    }
    return frame;
}

cv::Mat clutterAdaptiveThreshold(cv::Size size, std::uint32_t seed, double offset, cv::Mat* grey) {
    cv::Mat own;
    // The grey image goes straight into the caller's Mat when there is one, otherwise into a local
    // that is dropped on return.
    cv::Mat& g = grey != nullptr ? *grey : own;
    cv::cvtColor(clutterBackground(size, seed), g, cv::COLOR_BGRA2GRAY);
    cv::Mat adaptive;
    // With a local mean of 150 and an offset of 7, greys up to 143 become foreground.
    cv::adaptiveThreshold(g, adaptive, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 19,
                          offset);
    return adaptive;
}

void applyUnevenLight(cv::Mat& frame, double rightGain) {
    CV_Assert(frame.type() == CV_8UC4);
    for (int x = 0; x < frame.cols; ++x) {
        const double f = frame.cols > 1 ? static_cast<double>(x) / (frame.cols - 1) : 0.0;
        // The gain is 1 at the left edge: with rightGain 0.5, the middle column gets 0.75 and a
        // grey of 200 becomes 150.
        const double gain = 1.0 + f * (rightGain - 1.0);
        for (int y = 0; y < frame.rows; ++y) {
            cv::Vec4b& p = frame.at<cv::Vec4b>(y, x);
            // Only the first three channels are scaled, so alpha keeps its value.
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] * gain);
        }
    }
}

void applyExposure(cv::Mat& frame, double gain, double noiseSigma, std::uint32_t seed) {
    CV_Assert(frame.type() == CV_8UC4);
    cv::Mat colour;
    // Working in float keeps fractions and out-of-range values until the noise is added; clipping
    // to bytes earlier would skew the noise near black and white.
    frame.convertTo(colour, CV_32FC4, gain);
    if (noiseSigma > 0) {
        cv::Mat noise(frame.size(), CV_32FC1);
        cv::RNG rng(seed);
        rng.fill(noise, cv::RNG::NORMAL, 0, noiseSigma);
        // The same noise on r, g and b keeps grey pictures grey.
        cv::Mat channels[4];
        cv::split(colour, channels);
        for (int c = 0; c < 3; ++c) channels[c] += noise;
        cv::merge(channels, 4, colour);
    }
    std::vector<cv::Mat> out;
    cv::split(colour, out);
    // The gain above scaled alpha as well, so it is made opaque again.
    out[3].setTo(255);
    cv::merge(out, colour);
    // Converting back rounds and saturates to 0..255, so strong noise cannot wrap round.
    colour.convertTo(frame, CV_8UC4);
}

void applyMotionBlur(cv::Mat& frame, double lengthPixels, double angleDegrees) {
    CV_Assert(frame.type() == CV_8UC4 && lengthPixels >= 1);
    // Setting the lowest bit makes the size odd, giving the kernel a centre pixel: 6 becomes 7,
    // and 5 stays 5. An even kernel would shift the picture.
    const int size = static_cast<int>(std::ceil(lengthPixels)) | 1;
    cv::Mat kernel = cv::Mat::zeros(size, size, CV_32FC1);
    const double a = angleDegrees * kPi / 180.0;
    const cv::Point2d centre((size - 1) / 2.0, (size - 1) / 2.0);
    // For length 6 at 0 degrees the line runs from (0, 3) to (6, 3) in the 7 x 7 kernel.
    const cv::Point2d half(std::cos(a) * lengthPixels / 2, std::sin(a) * lengthPixels / 2);
    cv::line(kernel, centre - half, centre + half, cv::Scalar(1), 1, cv::LINE_AA);
    // Weights that sum to 1 keep the overall brightness; without this the frame would brighten
    // with the blur length.
    kernel /= cv::sum(kernel)[0];
    // Repeating the edge pixels keeps the frame's border from darkening, as it would with a black
    // surround.
    cv::filter2D(frame, frame, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    std::vector<cv::Mat> channels;
    cv::split(frame, channels);
    channels[3].setTo(255);
    cv::merge(channels, frame);
}

void drawPictureAt(cv::Mat& frame, const cv::Mat& picture, const Quad& pictureCorners) {
    CV_Assert(frame.type() == CV_8UC4);
    cv::Mat source;
    if (picture.type() == CV_8UC1) {
        cv::cvtColor(picture, source, cv::COLOR_GRAY2RGBA);
    } else {
        CV_Assert(picture.type() == CV_8UC4);
        // This shares the caller's pixels instead of copying them, so `source` may only be read.
        source = picture;
    }
    const float w = static_cast<float>(source.cols);
    const float h = static_cast<float>(source.rows);
    // The corners are pixel edges, half a pixel outside the outermost centres: a 10 px wide
    // picture runs from -0.5 to 9.5. Using 0 and 10 would shift the drawing by half a source
    // pixel.
    const cv::Point2f edges[4] = {
        {-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
    const cv::Mat transform = cv::getPerspectiveTransform(edges, pictureCorners.data());
    // The transform maps picture to frame; warpPerspective inverts it itself. The transparent
    // border leaves frame pixels outside the picture untouched, which works because size and type
    // match, so the frame's buffer is reused.
    cv::warpPerspective(source, frame, transform, frame.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
}

Quad projectCorners(const Pose& pose, const cv::Mat& camMatrix, double halfSide) {
    const float s = static_cast<float>(halfSide);
    // The order of these points fixes the corner order of the result: top-left, top-right,
    // bottom-right, bottom-left in the marker's own frame.
    const std::vector<cv::Point3f> object = {{-s, -s, 0}, {s, -s, 0}, {s, s, 0}, {-s, s, 0}};
    std::vector<cv::Point2f> image;
    cv::projectPoints(object, pose.rvec, pose.tvec, camMatrix, cv::noArray(), image);
    return {image[0], image[1], image[2], image[3]};
}

void drawDesignAt(cv::Mat& frame, const OpenCVVelmora::MarkerDesign& design,
                  const Quad& markerCorners) {
    const int ringCells = design.gridSize + 2;
    // A longest side of 70 px with gridSize 5 gives 70 / 7 = 10 px per cell. The floor of 2 keeps
    // very small markers drawable.
    const int cellPixels =
        std::max(2, static_cast<int>(std::lround(longestSide(markerCorners) / ringCells)));
    const cv::Mat picture = OpenCVVelmora::drawMarkerImage(design, cellPixels, 1);

    // The ring spans the unit square; the quiet zone lies one cell outside it.
    const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const cv::Matx33d toFrame(cv::getPerspectiveTransform(unit, markerCorners.data()));
    // One cell is 1 / ringCells of the ring's side, so for gridSize 5 the picture spans -1/7 to
    // 8/7. Sending these points through the ring's own homography gives the quiet zone the same
    // perspective; growing the image corners evenly would move the ring under tilt.
    const double lo = -1.0 / ringCells;
    const double hi = 1.0 + 1.0 / ringCells;
    const Quad pictureCorners = {mapPoint(toFrame, lo, lo), mapPoint(toFrame, hi, lo),
                                 mapPoint(toFrame, hi, hi), mapPoint(toFrame, lo, hi)};
    drawPictureAt(frame, picture, pictureCorners);
}

void drawDesign(cv::Mat& frame, const OpenCVVelmora::MarkerDesign& design, const Pose& pose,
                const cv::Mat& camMatrix) {
    drawDesignAt(frame, design, projectCorners(pose, camMatrix));
}

Quad squareCorners(cv::Point2f topLeft, float side, int quarterTurns) {
    const Quad square = {topLeft, topLeft + cv::Point2f(side, 0), topLeft + cv::Point2f(side, side),
                         topLeft + cv::Point2f(0, side)};
    // In C++ the remainder of a negative number is negative or zero, so 4 is added first: -1
    // becomes 3 and 5 becomes 1.
    const int k = ((quarterTurns % 4) + 4) % 4;
    Quad turned;
    // After one clockwise turn, the design's top-left corner (c = 0) lands on square[1], the
    // top-right.
    for (int c = 0; c < 4; ++c) turned[c] = square[(c + k) % 4];
    return turned;
}

cv::Mat bitGrid(const OpenCVVelmora::MarkerDesign& design) {
    return OpenCVVelmora::toBitGrid(design);
}

OpenCVVelmora::MarkerDesign designFromGrid(const cv::Mat& grid) {
    // fromBitGrid receives just a pointer and the side length, so rows must follow each other
    // without gaps; a view cut from a wider Mat is refused.
    CV_Assert(grid.type() == CV_8UC1 && grid.rows == grid.cols && grid.isContinuous());
    return OpenCVVelmora::fromBitGrid(grid.ptr<uchar>(), grid.rows);
}

OpenCVVelmora::MarkerDesign randomDesign(int gridSize, std::uint32_t seed) {
    cv::RNG rng(seed);
    OpenCVVelmora::MarkerDesign design;
    design.gridSize = gridSize;
    design.data.resize(static_cast<size_t>(gridSize) * gridSize);
    // One draw per cell in index order, so the same gridSize and seed give the same design.
    for (size_t i = 0; i < design.data.size(); ++i) design.data[i] = rng.uniform(0, 2) == 1;
    return design;
}

cv::Mat canonicalImage(const OpenCVVelmora::MarkerDesign& design) {
    cv::Mat image(100, 100, CV_8UC1, cv::Scalar(255));
    // Integer division leaves a remainder: gridSize 5 gives 14 px cells and a 98 px picture, with
    // 2 white pixels at the right and bottom.
    const int cell = 100 / (design.gridSize + 2);
    const cv::Mat picture = OpenCVVelmora::drawMarkerImage(design, cell, 0);
    picture.copyTo(image(cv::Rect(0, 0, picture.cols, picture.rows)));
    return image;
}

}  // namespace VelmoraTest
