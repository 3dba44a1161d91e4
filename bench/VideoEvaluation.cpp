#include "VideoEvaluation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "DetectionScoring.h"
#include "detection/MarkerFamilies.h"
#include "detection/MarkerTracker.h"
#include "detection/PoseFilter.h"
#include "tests/support/MarkerScene.h"

namespace VelmoraBench {

namespace {

constexpr double kPi = 3.14159265358979323846;
const cv::Size kFrame(640, 480);
constexpr int kFrames = 200;

// The three detectors on DICT_5X5_1000 marker 0, each reporting the pose it finds.
class PoseDetectors {
public:
    PoseDetectors()
        : dictionary_(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000)),
          designs_(OpenCVVelmora::familyDesigns("aruco:DICT_5X5_1000")),
          camera_(VelmoraTest::cameraMatrix(kFrame.width, kFrame)),
          classic_(camera_, VelmoraTest::zeroDistortion(), designs_),
          robust_(camera_, VelmoraTest::zeroDistortion(), designs_),
          parameters_(cv::aruco::DetectorParameters::create()),
          refinedParameters_(cv::aruco::DetectorParameters::create()) {
        robust_.settings = OpenCVVelmora::MarkerDetector::robustSettings();
        refinedParameters_->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    }

    const OpenCVVelmora::MarkerDesign& design() const { return designs_[0]; }
    const cv::Mat& camera() const { return camera_; }

    // Detector 0 classic, 1 robust, 2 aruco, 3 aruco with its sub-pixel corner refinement:
    // whether it found marker 0, its pose in our marker frame (rotation matrix, translation in
    // marker sides) and the time taken, ms.
    bool detect(int detector, const cv::Mat& rgba, cv::Matx33d& r, cv::Vec3d& t, double& ms) {
        const auto start = std::chrono::steady_clock::now();
        bool found = false;
        if (detector < 2) {
            OpenCVVelmora::MarkerDetector& d = detector == 0 ? classic_ : robust_;
            d.processFrame(rgba, 1);
            for (const auto& m : d.getFindMarkers()) {
                if (m->design != 0 || !m->hasPose || found) continue;
                found = true;
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) r(i, j) = m->transformation(i, j);
                    t[i] = m->transformation(i, 3);
                }
            }
        } else {
            cv::cvtColor(rgba, grey_, cv::COLOR_RGBA2GRAY);
            cv::aruco::detectMarkers(grey_, dictionary_, corners_, ids_,
                                     detector == 3 ? refinedParameters_ : parameters_);
            for (std::size_t i = 0; i < ids_.size() && !found; ++i) {
                if (ids_[i] != 0) continue;
                std::vector<cv::Vec3d> rvecs;
                std::vector<cv::Vec3d> tvecs;
                cv::aruco::estimatePoseSingleMarkers(
                    std::vector<std::vector<cv::Point2f>>{corners_[i]}, 1.0f, camera_,
                    VelmoraTest::zeroDistortion(), rvecs, tvecs);
                cv::Rodrigues(rvecs[0], r);
                // aruco's marker frame has y up and z out of the marker; ours y down, z in.
                r = r * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
                t = tvecs[0];
                found = true;
            }
        }
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        return found;
    }

private:
    cv::Ptr<cv::aruco::Dictionary> dictionary_;
    std::vector<OpenCVVelmora::MarkerDesign> designs_;
    cv::Mat camera_;
    OpenCVVelmora::MarkerDetector classic_;
    OpenCVVelmora::MarkerDetector robust_;
    cv::Ptr<cv::aruco::DetectorParameters> parameters_;
    cv::Ptr<cv::aruco::DetectorParameters> refinedParameters_;
    cv::Mat grey_;
    std::vector<int> ids_;
    std::vector<std::vector<cv::Point2f>> corners_;
};

// A hand-held marker: distance, turn and tilt drift smoothly, the picture smears along the
// marker's motion, with sensor noise and a lamp to one side.
VelmoraTest::Pose handHeld(int frame) {
    const double t = frame;
    return VelmoraTest::facingPose(5 + 2 * std::sin(t / 40), 30 * std::sin(t / 25),
                                   40 * std::sin(t / 33), 35 * std::cos(t / 29),
                                   1.3 * std::sin(t / 50), 0.9 * std::cos(t / 37));
}

cv::Point2f centreOf(const VelmoraTest::Quad& q) { return (q[0] + q[1] + q[2] + q[3]) * 0.25f; }

// A pose as PoseFilter takes it, and back.
cv::Matx44f poseMatrix(const cv::Matx33d& r, const cv::Vec3d& t) {
    cv::Matx44f pose = cv::Matx44f::eye();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) pose(i, j) = static_cast<float>(r(i, j));
        pose(i, 3) = static_cast<float>(t[i]);
    }
    return pose;
}
void splitPose(const cv::Matx44f& pose, cv::Matx33d& r, cv::Vec3d& t) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r(i, j) = pose(i, j);
        t[i] = pose(i, 3);
    }
}

// How far a pose is from the truth: translation in % of the distance, rotation in degrees.
void poseError(const cv::Matx33d& r, const cv::Vec3d& t, const VelmoraTest::Pose& truth,
               double& translation, double& rotation) {
    cv::Matx33d trueR;
    cv::Rodrigues(truth.rvec, trueR);
    cv::Vec3d off;
    cv::Rodrigues(cv::Matx33d(r * trueR.t()), off);
    translation = 100 * cv::norm(t - truth.tvec) / cv::norm(truth.tvec);
    rotation = cv::norm(off) * 180 / kPi;
}

void evaluateHandHeld(PoseDetectors& detectors) {
    const cv::Mat background = VelmoraTest::clutterBackground(kFrame, 21);
    int found[3] = {0, 0, 0};
    double ms[3] = {0, 0, 0};
    int visible = 0;
    // Robust mode's poses against the truth, as found and through --smooth's filter at 30
    // frames per second: root mean square and largest error, translation and rotation.
    OpenCVVelmora::PoseFilter filter;
    double sum2[2][2] = {{0, 0}, {0, 0}};
    double largest[2][2] = {{0, 0}, {0, 0}};
    int posed = 0;
    for (int f = 0; f < kFrames; ++f) {
        const VelmoraTest::Quad q = VelmoraTest::projectCorners(handHeld(f), detectors.camera());
        const cv::Point2f motion = centreOf(q) - centreOf(VelmoraTest::projectCorners(
                                                     handHeld(f - 1), detectors.camera()));
        cv::Mat frame = background.clone();
        VelmoraTest::drawDesignAt(frame, detectors.design(), q);
        const double smear = std::hypot(motion.x, motion.y);
        if (smear >= 1) {
            VelmoraTest::applyMotionBlur(frame, smear, std::atan2(motion.y, motion.x) * 180 / kPi);
        }
        VelmoraTest::applyUnevenLight(frame, 0.5);
        VelmoraTest::applyExposure(frame, 1, 3, static_cast<std::uint32_t>(f + 1));
        bool inside = true;
        for (const cv::Point2f& p : q)
            inside = inside && cv::Rect(0, 0, kFrame.width, kFrame.height).contains(p);
        if (!inside) continue;
        ++visible;
        for (int d = 0; d < 3; ++d) {
            cv::Matx33d r;
            cv::Vec3d t;
            double took = 0;
            const bool hit = detectors.detect(d, frame, r, t, took);
            found[d] += hit;
            ms[d] += took;
            if (d != 1 || !hit) continue;
            cv::Matx33d rs;
            cv::Vec3d ts;
            splitPose(filter.filter(poseMatrix(r, t), f / 30.0), rs, ts);
            ++posed;
            double e[2][2];
            poseError(r, t, handHeld(f), e[0][0], e[0][1]);
            poseError(rs, ts, handHeld(f), e[1][0], e[1][1]);
            for (int m = 0; m < 2; ++m) {
                for (int k = 0; k < 2; ++k) {
                    sum2[m][k] += e[m][k] * e[m][k];
                    largest[m][k] = std::max(largest[m][k], e[m][k]);
                }
            }
        }
    }
    std::printf(
        "\n| video (hand-held DICT_5X5_1000 marker, %d frames of 640 x 480: motion blur along its "
        "motion, noise sigma 3, uneven light) | frames with the marker | classic | robust | "
        "aruco | ms classic | ms robust | ms aruco |\n|---|---|---|---|---|---|---|---|\n",
        kFrames);
    std::printf("| per-frame recall | %d | %d | %d | %d | %.2f | %.2f | %.2f |\n", visible,
                found[0], found[1], found[2], ms[0] / visible, ms[1] / visible, ms[2] / visible);
    std::printf(
        "\n| the same video, robust poses against the true ones (%d frames) | translation error "
        "RMS / largest, %% of distance | rotation error RMS / largest, degrees |\n|---|---|---|\n",
        posed);
    const char* names[] = {"robust", "robust + smoothing"};
    for (int m = 0; m < 2; ++m) {
        std::printf("| %s | %.2f / %.2f | %.2f / %.2f |\n", names[m], std::sqrt(sum2[m][0] / posed),
                    largest[m][0], std::sqrt(sum2[m][1] / posed), largest[m][1]);
    }
}

// The hand-held marker again while the shadow of someone walking past sweeps across the room
// (a soft band at 40 % of the light), and for half a second a hand covers the marker. Per
// frame: whether each detector reports the marker where it is, and whether it reports one
// while the hand covers it. Tracking follows each detector's own detections.
void evaluateShadowSweep(PoseDetectors& detectors) {
    const cv::Mat background = VelmoraTest::clutterBackground(kFrame, 23);
    const std::vector<OpenCVVelmora::MarkerDesign> designs =
        OpenCVVelmora::familyDesigns("aruco:DICT_5X5_1000");
    const cv::Mat& camera = detectors.camera();
    OpenCVVelmora::MarkerDetector ours[2] = {
        OpenCVVelmora::MarkerDetector(camera, VelmoraTest::zeroDistortion(), designs),
        OpenCVVelmora::MarkerDetector(camera, VelmoraTest::zeroDistortion(), designs)};
    ours[1].settings = OpenCVVelmora::MarkerDetector::robustSettings();
    OpenCVVelmora::MarkerTracker trackers[2] = {
        OpenCVVelmora::MarkerTracker(camera, VelmoraTest::zeroDistortion(), designs),
        OpenCVVelmora::MarkerTracker(camera, VelmoraTest::zeroDistortion(), designs)};
    // The same without a hold limit, to show what the limit gives up (not timed).
    OpenCVVelmora::MarkerTracker::Settings unlimited;
    unlimited.maxHeldFrames = 0;
    OpenCVVelmora::MarkerTracker unlimitedTrackers[2] = {
        OpenCVVelmora::MarkerTracker(camera, VelmoraTest::zeroDistortion(), designs, unlimited),
        OpenCVVelmora::MarkerTracker(camera, VelmoraTest::zeroDistortion(), designs, unlimited)};
    int unlimitedFound[2] = {0, 0};
    int unlimitedCovered[2] = {0, 0};
    constexpr int kCoverFrom = 150, kCoverTo = 165;
    // classic, classic + tracking, robust, robust + tracking, aruco
    int found[5] = {0, 0, 0, 0, 0};
    int covered[5] = {0, 0, 0, 0, 0};
    // With tracking (classic, robust): frames in view the marker was held rather than found,
    // and the longest run of them.
    int held[2] = {0, 0};
    int heldRun[2] = {0, 0};
    int longestHeld[2] = {0, 0};
    double ms[5] = {0, 0, 0, 0, 0};
    int visible = 0;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (int f = 0; f < kFrames; ++f) {
        const VelmoraTest::Quad q = VelmoraTest::projectCorners(handHeld(f), camera);
        const cv::Point2f motion =
            centreOf(q) - centreOf(VelmoraTest::projectCorners(handHeld(f - 1), camera));
        cv::Mat frame = background.clone();
        VelmoraTest::drawDesignAt(frame, detectors.design(), q);
        const bool cover = f >= kCoverFrom && f < kCoverTo;
        if (cover) {
            const cv::Point2f c = centreOf(q);
            cv::ellipse(frame, cv::Point(cvRound(c.x), cvRound(c.y)), cv::Size(90, 70), 20, 0, 360,
                        cv::Scalar(170, 130, 110, 255), cv::FILLED, cv::LINE_AA);
        }
        const double smear = std::hypot(motion.x, motion.y);
        if (smear >= 1) {
            VelmoraTest::applyMotionBlur(frame, smear, std::atan2(motion.y, motion.x) * 180 / kPi);
        }
        cv::Mat light(kFrame, CV_32FC1, cv::Scalar(1));
        const int x = -200 + f * 9 / 2;
        const cv::Rect band = cv::Rect(x, 0, 200, kFrame.height) & cv::Rect(cv::Point(), kFrame);
        if (band.area() > 0) light(band).setTo(0.4);
        cv::GaussianBlur(light, light, cv::Size(0, 0), 12);
        cv::Mat lit;
        cv::Mat channels[4];
        cv::split(frame, channels);
        for (int ch = 0; ch < 3; ++ch) {
            channels[ch].convertTo(lit, CV_32F);
            cv::multiply(lit, light, lit);
            lit.convertTo(channels[ch], CV_8U);
        }
        cv::merge(channels, 4, frame);
        VelmoraTest::applyExposure(frame, 1, 3, static_cast<std::uint32_t>(f + 7));

        bool inside = true;
        for (const cv::Point2f& p : q)
            inside = inside && cv::Rect(0, 0, kFrame.width, kFrame.height).contains(p);
        const bool shown = inside && !cover;
        visible += shown ? 1 : 0;
        auto onMarker = [&](const OpenCVVelmora::MarkerDetector::MarkerList& markers) {
            for (const auto& m : markers) {
                if (m->design != 0 || m->points.size() != 4) continue;
                cv::Point2f c(0, 0);
                for (const cv::Point& p : m->points) c += cv::Point2f(p) * 0.25f;
                if (cv::norm(c - centreOf(q)) < 0.25 * cv::norm(q[0] - q[2])) return true;
            }
            return false;
        };
        for (int d = 0; d < 2; ++d) {
            const Clock::time_point start = Clock::now();
            ours[d].processFrame(frame, 1);
            const double detected = since(start);
            const auto& reported = trackers[d].track(frame, ours[d].getFindMarkers());
            ms[2 * d] += detected;
            ms[2 * d + 1] += since(start);
            const bool plain = onMarker(ours[d].getFindMarkers());
            const bool tracked = onMarker(reported);
            const bool heldHere = shown && tracked && !plain;
            held[d] += heldHere;
            heldRun[d] = heldHere ? heldRun[d] + 1 : 0;
            longestHeld[d] = std::max(longestHeld[d], heldRun[d]);
            const bool unlimitedTracked =
                onMarker(unlimitedTrackers[d].track(frame, ours[d].getFindMarkers()));
            unlimitedFound[d] += shown && unlimitedTracked;
            unlimitedCovered[d] += cover && unlimitedTracked;
            found[2 * d] += shown && plain;
            found[2 * d + 1] += shown && tracked;
            covered[2 * d] += cover && plain;
            covered[2 * d + 1] += cover && tracked;
        }
        cv::Matx33d r;
        cv::Vec3d t;
        double took = 0;
        const bool aruco = detectors.detect(2, frame, r, t, took);
        ms[4] += took;
        found[4] += shown && aruco;
        covered[4] += cover && aruco;
    }
    std::printf(
        "\n| video with a passing shadow (the hand-held marker, %d frames; a soft band at 40 %% of "
        "the light sweeps across; a hand covers the marker for %d frames) | frames with the marker "
        "in view | classic | classic + tracking | robust | robust + tracking | aruco |\n"
        "|---|---|---|---|---|---|---|\n",
        kFrames, kCoverTo - kCoverFrom);
    std::printf("| frames the marker is reported | %d | %d | %d | %d | %d | %d |\n", visible,
                found[0], found[1], found[2], found[3], found[4]);
    std::printf(
        "| of these, held rather than found (longest run in a row; hold limit %d frames) | | "
        "| %d (%d) | | %d (%d) | |\n",
        OpenCVVelmora::MarkerTracker::Settings{}.maxHeldFrames, held[0], longestHeld[0], held[1],
        longestHeld[1]);
    std::printf("| frames it is reported while covered | 0 | %d | %d | %d | %d | %d |\n",
                covered[0], covered[1], covered[2], covered[3], covered[4]);
    std::printf(
        "| with no hold limit (maxHeldFrames 0): frames reported / while covered | | | %d / %d | "
        "| %d / %d | |\n",
        unlimitedFound[0], unlimitedCovered[0], unlimitedFound[1], unlimitedCovered[1]);
    std::printf("| ms per frame | | %.2f | %.2f | %.2f | %.2f | %.2f |\n", ms[0] / kFrames,
                ms[1] / kFrames, ms[2] / kFrames, ms[3] / kFrames, ms[4] / kFrames);
}

// A still marker as a camera films it: the scene drawn four times finer and averaged down, as
// a sensor's pixels integrate light, then an optical blur of about a pixel; the marker's
// corners lie at arbitrary sub-pixel places under perspective. Sensor noise comes per frame.
cv::Mat filmedStill(const cv::Mat& background, const OpenCVVelmora::MarkerDesign& design,
                    const VelmoraTest::Quad& corners) {
    constexpr int kFine = 4;
    cv::Mat fine;
    cv::resize(background, fine, background.size() * kFine, 0, 0, cv::INTER_LINEAR);
    VelmoraTest::Quad fineCorners;
    // Pixel centres at integers: a pixel's edge -0.5 stays the fine picture's edge -0.5.
    for (size_t k = 0; k < 4; ++k)
        fineCorners[k] = (corners[k] + cv::Point2f(0.5f, 0.5f)) * kFine - cv::Point2f(0.5f, 0.5f);
    VelmoraTest::drawDesignAt(fine, design, fineCorners);
    cv::Mat frame;
    cv::resize(fine, frame, background.size(), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 1.0);
    return frame;
}

// How the poses of a still marker scatter about their mean and how far that mean lies from the
// true pose: the translation's standard deviation and its mean's distance from the truth in %
// of the distance, the rotation's (angles from the mean rotation, the nearest rotation to
// their sum) and its mean's angle from the truth in degrees.
struct PoseSpread {
    size_t frames = 0;
    double translationSd = 0, translationBias = 0, rotationSd = 0, rotationBias = 0;
};

PoseSpread spreadOf(const std::vector<cv::Matx33d>& rotations,
                    const std::vector<cv::Vec3d>& translations, const VelmoraTest::Pose& truth) {
    PoseSpread out;
    out.frames = translations.size();
    if (translations.size() < 2) return out;
    cv::Vec3d meanT(0, 0, 0);
    cv::Matx33d sumR = cv::Matx33d::zeros();
    for (std::size_t i = 0; i < translations.size(); ++i) {
        meanT += translations[i];
        sumR += rotations[i];
    }
    const double n = static_cast<double>(translations.size());
    meanT *= 1.0 / n;
    cv::Mat w;
    cv::Mat u;
    cv::Mat vt;
    cv::SVD::compute(cv::Mat(sumR), w, u, vt);
    const cv::Matx33d meanR(cv::Mat(u * vt));
    double t2 = 0;
    double a2 = 0;
    for (std::size_t i = 0; i < translations.size(); ++i) {
        t2 += cv::norm(translations[i] - meanT, cv::NORM_L2SQR);
        cv::Vec3d axis;
        cv::Rodrigues(rotations[i] * meanR.t(), axis);
        a2 += axis.dot(axis);
    }
    const double distance = cv::norm(truth.tvec);
    cv::Matx33d trueR;
    cv::Rodrigues(truth.rvec, trueR);
    cv::Vec3d off;
    cv::Rodrigues(meanR * trueR.t(), off);
    out.translationSd = 100 * std::sqrt(t2 / (n - 1)) / distance;
    out.translationBias = 100 * cv::norm(meanT - truth.tvec) / distance;
    out.rotationSd = std::sqrt(a2 / (n - 1)) * 180 / kPi;
    out.rotationBias = cv::norm(off) * 180 / kPi;
    return out;
}

void evaluateStillMarker(PoseDetectors& detectors) {
    // Five sides away (about 120 px), turned, tilted and off the axis, so that no edge runs
    // along the pixel grid.
    const VelmoraTest::Pose still = VelmoraTest::facingPose(5, 20, 25, -15, 0.3, -0.2);
    const VelmoraTest::Quad corners = VelmoraTest::projectCorners(still, detectors.camera());
    const cv::Mat clean =
        filmedStill(VelmoraTest::clutterBackground(kFrame, 22), detectors.design(), corners);
    // The smoothing's filter runs at 30 frames per second over a second of frames before the
    // counted ones, so that what is counted is its steady state; the others see the same frames.
    constexpr int kWarmUp = 30;
    constexpr double kFrameSeconds = 1.0 / 30;
    const char* names[] = {"classic", "robust", "robust + smoothing", "aruco",
                           "aruco, sub-pixel corners"};
    std::printf(
        "\n| still marker, %d frames of 640 x 480 (about 120 px, 5 sides away, tilted; drawn 4x "
        "finer and averaged down, optical blur sigma 1 px) | frames found | translation SD, %% "
        "of distance | translation bias, %% | rotation SD, degrees | rotation bias, degrees "
        "|\n|---|---|---|---|---|---|\n",
        kFrames);
    for (const double sigma : {2.0, 5.0}) {
        std::vector<cv::Matx33d> rotations[5];
        std::vector<cv::Vec3d> translations[5];
        OpenCVVelmora::PoseFilter filter;
        for (int f = 0; f < kWarmUp + kFrames; ++f) {
            cv::Mat frame = clean.clone();
            VelmoraTest::applyExposure(frame, 1, sigma, static_cast<std::uint32_t>(1000 + f));
            const int detectorOf[] = {0, 1, 1, 2, 3};
            for (int d = 0; d < 5; ++d) {
                cv::Matx33d r;
                cv::Vec3d t;
                double took = 0;
                // The smoothed robust pose is made from the robust one, below.
                if (d == 2) continue;
                if (!detectors.detect(detectorOf[d], frame, r, t, took)) continue;
                if (d == 1) {
                    cv::Matx33d rs;
                    cv::Vec3d ts;
                    splitPose(filter.filter(poseMatrix(r, t), f * kFrameSeconds), rs, ts);
                    if (f >= kWarmUp) {
                        rotations[2].push_back(rs);
                        translations[2].push_back(ts);
                    }
                }
                if (f < kWarmUp) continue;
                rotations[d].push_back(r);
                translations[d].push_back(t);
            }
        }
        for (int d = 0; d < 5; ++d) {
            const PoseSpread p = spreadOf(rotations[d], translations[d], still);
            std::printf("| noise sigma %.0f, %s | %zu | %.3f | %.3f | %.3f | %.3f |\n", sigma,
                        names[d], p.frames, p.translationSd, p.translationBias, p.rotationSd,
                        p.rotationBias);
        }
    }
}

}  // namespace

void evaluateVideo() {
    PoseDetectors detectors;
    evaluateHandHeld(detectors);
    evaluateShadowSweep(detectors);
    evaluateStillMarker(detectors);
}

}  // namespace VelmoraBench
