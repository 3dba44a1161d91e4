#include "detection/PlanarPoseSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <random>
#include <string>

using OpenCVVelmora::PlanarPoseSolver;

namespace {

using Quad = std::array<cv::Point2f, 4>;

// The detector's marker corners: side 1, centred, design order.
const std::array<cv::Point3f, 4> kSquare = {cv::Point3f(-0.5f, -0.5f, 0),
                                            cv::Point3f(0.5f, -0.5f, 0), cv::Point3f(0.5f, 0.5f, 0),
                                            cv::Point3f(-0.5f, 0.5f, 0)};

cv::Mat camera(double f, double cx, double cy) {
    return (cv::Mat_<double>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
}

bool finite(const cv::Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

struct Comparison {
    bool direct = false;  // the fixed-size path answered
    double rotationDiff = 0;
    double translationDiff = 0;  // relative to max(1, |t|)
};

// Solves `image` with both solvers and checks that they agree: the same success flag, both
// finite or both not, and every element of the pose within 1e-6 (the translation relative to
// its length where that exceeds 1).
Comparison expectSameAsOpenCV(const PlanarPoseSolver& solver, const cv::Mat& K, const cv::Mat& dist,
                              const std::array<cv::Point3f, 4>& object, const Quad& image,
                              const std::string& what) {
    cv::Vec3d rExpected;
    cv::Vec3d tExpected;
    const bool okExpected =
        cv::solvePnP(object, image, K, dist, rExpected, tExpected, false, cv::SOLVEPNP_ITERATIVE);
    cv::Vec3d r;
    cv::Vec3d t;
    Comparison c;
    c.direct = solver.solveDirect(image, r, t);
    const bool ok = solver.solve(image, r, t);
    EXPECT_EQ(ok, okExpected) << what;
    const bool finiteExpected = finite(rExpected) && finite(tExpected);
    EXPECT_EQ(finite(r) && finite(t), finiteExpected) << what;
    if (!finiteExpected) return c;
    const double scale = std::max(1.0, cv::norm(tExpected));
    for (int k = 0; k < 3; ++k) {
        c.rotationDiff = std::max(c.rotationDiff, std::abs(r[k] - rExpected[k]));
        c.translationDiff = std::max(c.translationDiff, std::abs(t[k] - tExpected[k]) / scale);
    }
    EXPECT_LE(c.rotationDiff, 1e-6) << what << ": r " << r << " vs " << rExpected;
    EXPECT_LE(c.translationDiff, 1e-6) << what << ": t " << t << " vs " << tExpected;
    return c;
}

struct RandomPose {
    cv::Vec3d rvec;
    cv::Vec3d tvec;
};

// A marker `sidePixels` across at a random place in a 1280 x 720 view, turned at random on
// screen and tilted by `tiltDegrees` about a random axis in its plane.
RandomPose randomPose(std::mt19937& rng, double f, double sidePixels, double tiltDegrees) {
    std::uniform_real_distribution<double> unit(0, 1);
    const double roll = 2 * CV_PI * unit(rng);
    const double axisAngle = 2 * CV_PI * unit(rng);
    const double tilt = tiltDegrees * CV_PI / 180;
    cv::Matx33d rollM;
    cv::Rodrigues(cv::Vec3d(0, 0, roll), rollM);
    cv::Matx33d tiltM;
    cv::Rodrigues(cv::Vec3d(std::cos(axisAngle), std::sin(axisAngle), 0) * tilt, tiltM);
    cv::Vec3d rvec;
    cv::Rodrigues(rollM * tiltM, rvec);
    const double z = f / sidePixels;
    const double u = (unit(rng) - 0.5) * 1000;
    const double v = (unit(rng) - 0.5) * 560;
    return {rvec, cv::Vec3d(u * z / f, v * z / f, z)};
}

Quad imageOf(const RandomPose& pose, const cv::Mat& K) {
    std::vector<cv::Point2f> projected;
    cv::projectPoints(std::vector<cv::Point3f>(kSquare.begin(), kSquare.end()), pose.rvec,
                      pose.tvec, K, cv::noArray(), projected);
    Quad quad;
    std::copy(projected.begin(), projected.end(), quad.begin());
    return quad;
}

TEST(PlanarPoseSolverTest, ReproducesSolvePnPOverRandomPoses) {
    std::mt19937 rng(20261224u);
    std::uniform_real_distribution<double> unit(0, 1);
    const double f = 1000;
    const cv::Mat K = camera(f, 640, 360);
    const cv::Mat dist = cv::Mat::zeros(1, 4, CV_64F);
    const PlanarPoseSolver solver(K, dist, kSquare);
    // Corners as the detector hands them over: exact, with sensor noise, or truncated to whole
    // pixels.
    const int kPoses = 6000;
    int direct = 0;
    double worstR = 0;
    double worstT = 0;
    for (int i = 0; i < kPoses; ++i) {
        const double side = 10 * std::pow(100.0, unit(rng));  // 10 .. 1000 px, log-uniform
        const double tilt = 80 * unit(rng);
        const RandomPose pose = randomPose(rng, f, side, tilt);
        Quad image = imageOf(pose, K);
        const int kind = i % 3;
        std::normal_distribution<double> noise(0, 0.5);
        for (cv::Point2f& p : image) {
            if (kind == 1) p += cv::Point2f(noise(rng), noise(rng));
            if (kind == 2) p = cv::Point2f(std::trunc(p.x), std::trunc(p.y));
        }
        const Comparison c =
            expectSameAsOpenCV(solver, K, dist, kSquare, image,
                               "pose " + std::to_string(i) + " side " + std::to_string(side) +
                                   " tilt " + std::to_string(tilt));
        direct += c.direct ? 1 : 0;
        worstR = std::max(worstR, c.rotationDiff);
        worstT = std::max(worstT, c.translationDiff);
        if (HasFailure()) break;
    }
    // The fixed-size path must answer almost every ordinary pose, or this compares OpenCV with
    // itself.
    EXPECT_GE(direct, kPoses * 98 / 100);
    RecordProperty("direct", direct);
    std::cout << "direct " << direct << " of " << kPoses << ", largest differences: rotation "
              << worstR << ", translation " << worstT << "\n";
}

// Views where the problem is ill-posed or breaks down: the answer (or the failure) is still
// cv::solvePnP's.
TEST(PlanarPoseSolverTest, AgreesWithSolvePnPOnDegenerateViews) {
    const cv::Mat K = camera(800, 320, 240);
    const cv::Mat dist = cv::Mat::zeros(1, 4, CV_64F);
    const PlanarPoseSolver solver(K, dist, kSquare);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Quad image;
    };
    const Case cases[] = {
        {"all corners on one pixel", {{{100, 100}, {100, 100}, {100, 100}, {100, 100}}}},
        {"corners on a line", {{{100, 100}, {150, 100}, {200, 100}, {250, 100}}}},
        {"three corners on a line", {{{100, 100}, {150, 100}, {200, 100}, {150, 160}}}},
        {"corner order folded", {{{100, 100}, {200, 200}, {200, 100}, {100, 200}}}},
        {"seen edge-on", {{{100, 100}, {200, 100}, {200, 100.2f}, {100, 100.2f}}}},
        {"tiny: one pixel", {{{100, 100}, {101, 100}, {101, 101}, {100, 101}}}},
        {"mirrored (counter-clockwise)", {{{100, 100}, {100, 200}, {200, 200}, {200, 100}}}},
        {"ten pixels, two corners swapped by noise",
         {{{100, 100}, {110, 101}, {109, 110}, {101, 109}}}},
        {"at the principal point, face-on", {{{310, 230}, {330, 230}, {330, 250}, {310, 250}}}},
        {"a corner not a number", {{{100, 100}, {nan, 100}, {200, 200}, {100, 200}}}},
    };
    for (const Case& c : cases) expectSameAsOpenCV(solver, K, dist, kSquare, c.image, c.name);

    // Steep tilts and small markers, where the two mirror poses are close.
    std::mt19937 rng(7u);
    for (int i = 0; i < 500; ++i) {
        const RandomPose pose = randomPose(rng, 800, 10 + i % 20, 80 + (i % 100) * 0.099);
        Quad image = imageOf(pose, K);
        std::normal_distribution<double> noise(0, 1.0);
        for (cv::Point2f& p : image) p += cv::Point2f(noise(rng), noise(rng));
        expectSameAsOpenCV(solver, K, dist, kSquare, image, "steep " + std::to_string(i));
        if (HasFailure()) break;
    }
}

// Refinements that reach the iteration limit with small steps, as one marker of the cluttered
// 640 x 480 bench frame does (integer corners): the fixed-size path answers them, with
// cv::solvePnP's answer. Handing them over cost that frame a whole cv::solvePnP, the slowest
// candidate of the threaded loop.
TEST(PlanarPoseSolverTest, AnswersARefinementAtItsIterationLimit) {
    const cv::Mat K = camera(640, 320, 240);
    const cv::Mat dist = cv::Mat::zeros(1, 4, CV_64F);
    const PlanarPoseSolver solver(K, dist, kSquare);
    const Quad image = {{{260, 11}, {286, 82}, {219, 106}, {192, 36}}};
    const Comparison c = expectSameAsOpenCV(solver, K, dist, kSquare, image, "bench marker");
    EXPECT_TRUE(c.direct);
}

// Lens distortion, skew and other object points take cv::solvePnP's own path or the general
// plane; the answer is the same either way.
TEST(PlanarPoseSolverTest, OtherCamerasAndPlanesGiveSolvePnPsAnswer) {
    std::mt19937 rng(11u);
    const cv::Mat plain = camera(900, 400, 300);
    cv::Mat skewed = plain.clone();
    skewed.at<double>(0, 1) = 2;
    const cv::Mat distortion = (cv::Mat_<double>(1, 5) << 0.1, -0.05, 0.001, 0.002, 0.01);
    const std::array<cv::Point3f, 4> rectangle = {cv::Point3f(0, 0, 0), cv::Point3f(3, 0, 0),
                                                  cv::Point3f(3, 1.5f, 0), cv::Point3f(0, 1.5f, 0)};
    struct Case {
        const char* name;
        cv::Mat K;
        cv::Mat dist;
        std::array<cv::Point3f, 4> object;
        bool direct;
    };
    const Case cases[] = {
        {"no distortion given", plain, cv::Mat(), kSquare, true},
        {"off-centre rectangle", plain, cv::Mat(), rectangle, true},
        {"lens distortion", plain, distortion, kSquare, false},
        {"skewed camera", skewed, cv::Mat(), kSquare, false},
    };
    for (const Case& c : cases) {
        const PlanarPoseSolver solver(c.K, c.dist, c.object);
        int direct = 0;
        for (int i = 0; i < 200; ++i) {
            const RandomPose pose = randomPose(rng, 900, 50 + i, 60.0 * i / 200);
            std::vector<cv::Point2f> projected;
            cv::projectPoints(std::vector<cv::Point3f>(c.object.begin(), c.object.end()), pose.rvec,
                              pose.tvec, c.K, c.dist, projected);
            Quad image;
            std::copy(projected.begin(), projected.end(), image.begin());
            direct += expectSameAsOpenCV(solver, c.K, c.dist, c.object, image, c.name).direct;
        }
        if (c.direct) {
            EXPECT_GE(direct, 190) << c.name;
        } else {
            EXPECT_EQ(direct, 0) << c.name;
        }
    }
}

TEST(PlanarPoseSolverTest, RejectsAMalformedCameraMatrix) {
    EXPECT_THROW(PlanarPoseSolver(cv::Mat::eye(2, 3, CV_64F), cv::Mat(), kSquare),
                 std::invalid_argument);
    EXPECT_THROW(PlanarPoseSolver(cv::Mat::eye(3, 3, CV_32F), cv::Mat(), kSquare),
                 std::invalid_argument);
}

}  // namespace
