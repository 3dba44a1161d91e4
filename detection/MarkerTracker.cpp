#include "detection/MarkerTracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "detection/BuiltInDesign.h"
#include "detection/CanonicalWarp.h"
#include "detection/DesignMatcher.h"
#include "detection/MarkerGrid.h"
#include "detection/PlanarPoseSolver.h"

namespace OpenCVVelmora {
namespace {

constexpr int kCellPixels = 8;          // canonical image pixels per cell
constexpr int kMaxCanonicalSide = 128;  // so that no grid makes a check costly
constexpr float kMinSide = 10.0f;       // a quad shorter on a side than this is no marker view

std::vector<cv::Mat> bitGrids(const std::vector<MarkerDesign>& designs) {
    std::vector<cv::Mat> grids;
    for (const MarkerDesign& design : designs) grids.push_back(toBitGrid(design));
    return grids;
}

void checkSettings(const MarkerTracker::Settings& s) {
    if (s.flowWindow < 5 || s.flowWindow % 2 == 0 || s.flowWindow > 101) {
        throw std::invalid_argument(
            "MarkerTracker::Settings::flowWindow: expected an odd side of 5..101 px, got " +
            std::to_string(s.flowWindow));
    }
    if (s.pyramidLevels < 0 || s.pyramidLevels > 6) {
        throw std::invalid_argument("MarkerTracker::Settings::pyramidLevels: expected 0..6, got " +
                                    std::to_string(s.pyramidLevels));
    }
    if (!(s.maxRoundTrip > 0) || !std::isfinite(s.maxRoundTrip)) {
        throw std::invalid_argument(
            "MarkerTracker::Settings::maxRoundTrip: expected a finite distance above 0 px");
    }
    if (!(s.cellMargin >= 0 && s.cellMargin < 0.5f)) {
        throw std::invalid_argument("MarkerTracker::Settings::cellMargin: expected [0, 0.5)");
    }
    if (s.maxHeldFrames < 0) {
        throw std::invalid_argument(
            "MarkerTracker::Settings::maxHeldFrames: expected 0 (no limit) or more frames, got " +
            std::to_string(s.maxHeldFrames));
    }
}

cv::Point2f centreOf(const std::array<cv::Point2f, 4>& q) {
    return (q[0] + q[1] + q[2] + q[3]) * 0.25f;
}

std::array<cv::Point2f, 4> cornersOf(const Marker& marker) {
    std::array<cv::Point2f, 4> corners;
    const bool subPixel = marker.subPixelPoints.size() == 4;
    for (size_t k = 0; k < 4; ++k) {
        corners[k] = subPixel ? marker.subPixelPoints[k] : cv::Point2f(marker.points[k]);
    }
    return corners;
}

// A quad the flow may have turned into something no marker looks like: not convex, not
// clockwise on screen, too small, or off the frame.
bool plausibleView(const std::array<cv::Point2f, 4>& q, cv::Size frame) {
    const cv::Rect2f inside(0, 0, static_cast<float>(frame.width - 1),
                            static_cast<float>(frame.height - 1));
    for (size_t k = 0; k < 4; ++k) {
        if (!inside.contains(q[k])) return false;
        const cv::Point2f a = q[(k + 1) % 4] - q[k];
        const cv::Point2f b = q[(k + 2) % 4] - q[(k + 1) % 4];
        if (std::hypot(a.x, a.y) < kMinSide) return false;
        if (a.x * b.y - a.y * b.x <= 0) return false;  // clockwise on screen, y down
    }
    return true;
}

// `grey` with its local brightness and contrast taken out (mean 128, a fixed spread over a
// window of `side` px): the flow compares pixels between frames, and a shadow or a change of
// exposure would otherwise move them all.
void normaliseContrast(const cv::Mat& grey, int side, cv::Mat& out, cv::Mat& mean, cv::Mat& power) {
    grey.convertTo(out, CV_32F);
    cv::boxFilter(out, mean, CV_32F, cv::Size(side, side), cv::Point(-1, -1), true,
                  cv::BORDER_REPLICATE);
    cv::sqrBoxFilter(out, power, CV_32F, cv::Size(side, side), cv::Point(-1, -1), true,
                     cv::BORDER_REPLICATE);
    out -= mean;
    cv::multiply(mean, mean, mean);
    power -= mean;
    // A floor of 5 grey levels of spread, so that flat areas keep their noise small.
    power += 25.0f;
    cv::sqrt(power, power);
    cv::divide(out, power, out, 40.0);
    out.convertTo(out, CV_8U, 1.0, 128.0);
}

}  // namespace

struct MarkerTracker::State {
    State(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
          const std::vector<MarkerDesign>& designs, const Settings& s)
        : settings(s),
          matcher(bitGrids(designs)),
          grids(bitGrids(designs)),
          poseSolver(camMatrix, distCoeff,
                     {cv::Point3f(-0.5f, -0.5f, 0), cv::Point3f(0.5f, -0.5f, 0),
                      cv::Point3f(0.5f, 0.5f, 0), cv::Point3f(-0.5f, 0.5f, 0)}) {
        int maxGrid = 1;
        for (const MarkerDesign& d : designs) maxGrid = std::max(maxGrid, d.gridSize);
        const int cells = maxGrid + 2;
        canonicalSide = cells * std::max(1, std::min(kCellPixels, kMaxCanonicalSide / cells));
    }

    // Whether the cells inside `corners` (design order) read as design `design` unturned: by
    // the detector's rule (one threshold over the marker), or else, for a marker under a
    // shadow's edge, with a threshold of its own for each cell.
    bool showsDesign(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, int design);
    bool showsDesignLocally(const cv::Mat& grid);
    // Follows s.from from `a` into `b` and back: s.to, and per point whether it was followed.
    void follow(const cv::Mat& a, const cv::Mat& b, std::vector<uchar>& followed);

    Settings settings;
    DesignMatcher matcher;
    std::vector<cv::Mat> grids;  // the designs' bit grids, 1 = white
    PlanarPoseSolver poseSolver;
    int canonicalSide = 0;
    cv::Mat previousGrey;
    cv::Mat grey;
    MarkerDetector::MarkerList previous;  // the last call's output
    MarkerDetector::MarkerList current;
    // Per marker of `previous` and `current`: frames in a row it has been held, 0 when found.
    std::vector<int> previousHolds, currentHolds;
    cv::Mat canonical;
    std::vector<DesignMatcher::Match> matches;
    std::vector<cv::Point2f> from, to, back;
    std::vector<uchar> status, backStatus;
    std::vector<float> errors;
    cv::Mat flowFrom, flowTo, mean, power;  // contrast-normalised frames and their scratch
    std::vector<uchar> followed, followedNormalised;
    cv::Mat integral;
};

bool MarkerTracker::State::showsDesign(const cv::Mat& image,
                                       const std::array<cv::Point2f, 4>& corners, int design) {
    const float edge = static_cast<float>(canonicalSide) - 0.5f;
    const std::array<cv::Point2f, 4> canonicalCorners = {
        cv::Point2f(-0.5f, -0.5f), cv::Point2f(edge, -0.5f), cv::Point2f(edge, edge),
        cv::Point2f(-0.5f, edge)};
    const cv::Matx33d transform(
        cv::getPerspectiveTransform(corners.data(), canonicalCorners.data()));
    warpGrey(image, canonical, transform, cv::Size(canonicalSide, canonicalSide));
    // The grey image first: the matcher binarises it in place.
    cv::integral(canonical, integral, CV_32S);
    const cv::Mat& grid = grids[static_cast<size_t>(design)];
    matcher.match(canonical, matches, DesignMatcher::CellReading{settings.cellMargin, true});
    const bool read =
        std::any_of(matches.begin(), matches.end(), [&](const DesignMatcher::Match& m) {
            return m.designIndex == design && m.nRotations == 0;
        });
    return read || showsDesignLocally(grid);
}

bool MarkerTracker::State::showsDesignLocally(const cv::Mat& grid) {
    // Mean grey of every cell, border ring included, from the integral image, leaving out the
    // margin along each cell's sides.
    const int n = grid.rows + 2;
    const double side = static_cast<double>(canonicalSide) / n;
    const int inset = static_cast<int>(std::lround(settings.cellMargin * side));
    cv::Mat_<double> cells(n, n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const int x0 = static_cast<int>(std::lround(c * side)) + inset;
            const int x1 = std::max(x0 + 1, static_cast<int>(std::lround((c + 1) * side)) - inset);
            const int y0 = static_cast<int>(std::lround(r * side)) + inset;
            const int y1 = std::max(y0 + 1, static_cast<int>(std::lround((r + 1) * side)) - inset);
            const double sum = integral.at<int>(y1, x1) - integral.at<int>(y0, x1) -
                               integral.at<int>(y1, x0) + integral.at<int>(y0, x0);
            cells(r, c) = sum / ((x1 - x0) * (y1 - y0));
        }
    }
    auto white = [&](int r, int c) {
        return r > 0 && c > 0 && r < n - 1 && c < n - 1 && grid.at<uchar>(r - 1, c - 1) != 0;
    };
    // Each cell against the white and the black cells the design has around it (two cells
    // each way): it must lie on its own side of their midpoint, and they must differ clearly.
    constexpr double kMinContrast = 24;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            double whiteSum = 0, blackSum = 0;
            int whites = 0, blacks = 0;
            for (int y = std::max(0, r - 2); y <= std::min(n - 1, r + 2); ++y) {
                for (int x = std::max(0, c - 2); x <= std::min(n - 1, c + 2); ++x) {
                    if (white(y, x)) {
                        whiteSum += cells(y, x);
                        ++whites;
                    } else {
                        blackSum += cells(y, x);
                        ++blacks;
                    }
                }
            }
            if (whites == 0 || blacks == 0) return false;
            const double w = whiteSum / whites, b = blackSum / blacks;
            if (w - b < kMinContrast) return false;
            if ((cells(r, c) > 0.5 * (w + b)) != white(r, c)) return false;
        }
    }
    return true;
}

void MarkerTracker::State::follow(const cv::Mat& a, const cv::Mat& b, std::vector<uchar>& ok) {
    const cv::Size window(settings.flowWindow, settings.flowWindow);
    const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01);
    cv::calcOpticalFlowPyrLK(a, b, from, to, status, errors, window, settings.pyramidLevels, stop);
    cv::calcOpticalFlowPyrLK(b, a, to, back, backStatus, errors, window, settings.pyramidLevels,
                             stop);
    ok.resize(from.size());
    for (size_t p = 0; p < from.size(); ++p) {
        const cv::Point2f roundTrip = back[p] - from[p];
        ok[p] = status[p] && backStatus[p] &&
                std::hypot(roundTrip.x, roundTrip.y) <= settings.maxRoundTrip;
    }
}

MarkerTracker::MarkerTracker(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                             std::optional<std::vector<MarkerDesign>> markerDesigns)
    : MarkerTracker(camMatrix, distCoeff, std::move(markerDesigns), Settings()) {}

MarkerTracker::MarkerTracker(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                             std::optional<std::vector<MarkerDesign>> markerDesigns,
                             const Settings& settings) {
    checkSettings(settings);
    // The detector's own checks of the camera model and the designs, with its messages.
    const MarkerDetector check(camMatrix, distCoeff, markerDesigns);
    cv::Mat camera;
    camMatrix.convertTo(camera, CV_64F);
    cv::Mat distortion;
    if (!distCoeff.empty()) distCoeff.convertTo(distortion, CV_64F);
    state_ = std::make_unique<State>(camera, distortion,
                                     markerDesigns ? *markerDesigns : std::vector{builtInDesign()},
                                     settings);
}

MarkerTracker::~MarkerTracker() = default;
MarkerTracker::MarkerTracker(MarkerTracker&&) noexcept = default;
MarkerTracker& MarkerTracker::operator=(MarkerTracker&&) noexcept = default;

void MarkerTracker::reset() {
    state_->previous.clear();
    state_->previousHolds.clear();
    state_->previousGrey.release();
    state_->current.clear();
    state_->currentHolds.clear();
    heldCount_ = 0;
}

const MarkerDetector::MarkerList& MarkerTracker::track(const cv::Mat& bgraFrame,
                                                       const MarkerDetector::MarkerList& found) {
    if (bgraFrame.empty() || bgraFrame.type() != CV_8UC4) {
        throw std::invalid_argument(
            "MarkerTracker::track: expected a non-empty CV_8UC4 frame, got " +
            cv::typeToString(bgraFrame.type()));
    }
    State& s = *state_;
    if (s.previousGrey.size() != bgraFrame.size()) {
        s.previous.clear();
        s.previousHolds.clear();
    }
    cv::cvtColor(bgraFrame, s.grey, cv::COLOR_BGRA2GRAY);

    s.current.assign(found.begin(), found.end());
    s.currentHolds.assign(found.size(), 0);
    heldCount_ = 0;

    // The last frame's markers that this frame's detection lacks: none of the same design
    // near where they were. A marker that moved further is caught below, when its followed
    // corners land on a found marker.
    s.from.clear();
    MarkerDetector::MarkerList missing;
    std::vector<int> missingHolds;
    for (size_t p = 0; p < s.previous.size(); ++p) {
        const std::shared_ptr<Marker>& last = s.previous[p];
        const std::array<cv::Point2f, 4> corners = cornersOf(*last);
        const cv::Point2f centre = centreOf(corners);
        const float reach = 0.5f * static_cast<float>(std::hypot(corners[2].x - corners[0].x,
                                                                 corners[2].y - corners[0].y));
        const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& m) {
            if (m->design != last->design || m->points.size() != 4) return false;
            const cv::Point2f d = centreOf(cornersOf(*m)) - centre;
            return std::hypot(d.x, d.y) < reach;
        });
        // One held for as many frames in a row as it may be is let go.
        const int holds = s.previousHolds[p] + 1;
        if (seen || (s.settings.maxHeldFrames > 0 && holds > s.settings.maxHeldFrames)) continue;
        missing.push_back(last);
        missingHolds.push_back(holds);
        s.from.insert(s.from.end(), corners.begin(), corners.end());
    }

    if (!missing.empty()) {
        // The plain images first; where a corner is lost, images with their local contrast
        // taken out, which a shadow or an exposure change leaves alike.
        s.follow(s.previousGrey, s.grey, s.followed);
        if (std::find(s.followed.begin(), s.followed.end(), 0) != s.followed.end()) {
            const std::vector<cv::Point2f> plain = s.to;
            normaliseContrast(s.previousGrey, s.settings.flowWindow, s.flowFrom, s.mean, s.power);
            normaliseContrast(s.grey, s.settings.flowWindow, s.flowTo, s.mean, s.power);
            s.follow(s.flowFrom, s.flowTo, s.followedNormalised);
            for (size_t p = 0; p < s.to.size(); ++p) {
                if (s.followed[p]) {
                    s.to[p] = plain[p];
                } else {
                    s.followed[p] = s.followedNormalised[p];
                }
            }
        }
        for (size_t i = 0; i < missing.size(); ++i) {
            std::array<cv::Point2f, 4> corners;
            bool followed = true;
            for (size_t k = 0; k < 4; ++k) {
                followed = followed && s.followed[4 * i + k];
                corners[k] = s.to[4 * i + k];
            }
            if (!followed || !plausibleView(corners, s.grey.size())) continue;
            // Already reported, found by the detector where the flow took it.
            const cv::Point2f centre = centreOf(corners);
            const bool onFound = std::any_of(found.begin(), found.end(), [&](const auto& m) {
                if (m->points.size() != 4) return false;
                const std::array<cv::Point2f, 4> q = cornersOf(*m);
                return cv::pointPolygonTest(std::vector<cv::Point2f>(q.begin(), q.end()), centre,
                                            false) >= 0;
            });
            if (onFound || !s.showsDesign(s.grey, corners, missing[i]->design)) continue;

            auto held = std::make_shared<Marker>();
            held->id = missing[i]->id;
            held->design = missing[i]->design;
            held->subPixelPoints.assign(corners.begin(), corners.end());
            for (const cv::Point2f& c : corners) {
                held->points.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
            }
            cv::Vec3d rvec, tvec;
            if (s.poseSolver.solve(corners, rvec, tvec)) {
                cv::Matx33d r;
                cv::Rodrigues(rvec, r);
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b)
                        held->transformation(a, b) = static_cast<float>(r(a, b));
                    held->transformation(a, 3) = static_cast<float>(tvec[a]);
                }
                held->transformation(3, 3) = 1;
                held->hasPose = cv::checkRange(cv::Mat(held->transformation));
                if (!held->hasPose) held->transformation = cv::Matx44f::zeros();
            }
            s.current.push_back(std::move(held));
            s.currentHolds.push_back(missingHolds[i]);
            ++heldCount_;
        }
    }

    s.previous.assign(s.current.begin(), s.current.end());
    std::swap(s.previousHolds, s.currentHolds);
    std::swap(s.previousGrey, s.grey);
    return s.current;
}

}  // namespace OpenCVVelmora
