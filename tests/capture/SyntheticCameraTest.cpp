/*
 * These tests cover a camera that films pictures hung in a simulated room. View works out the
 * camera pose and where the corners of each picture land, Render draws the same frame as pixels,
 * and feeds deliver those pixels on a schedule. One test checks View against numbers worked by
 * hand; later ones use ExpectPictureAt to hold Render to the corners from View. The last ones join
 * the camera to the gyroscope through a shared device and to the marker detector through the
 * camera matrix.
 */
#include "platform/capture/SyntheticCamera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "MathExpect.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerImage.h"
#include "platform/sensors/SimulatedGyroscope.h"

namespace Velmora {
namespace {

// A 40 x 40 picture: a black ring 5 pixels wide around four coloured quadrants, so position,
// turn and mirroring all show.
cv::Mat QuadrantPicture() {
    // Channels are in RGBA order. Across the picture, 5 + 15 + 15 + 5 pixels make up the 40.
    cv::Mat p(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    p(cv::Rect(5, 5, 15, 15)).setTo(cv::Scalar(255, 0, 0, 255));        // top-left red
    p(cv::Rect(20, 5, 15, 15)).setTo(cv::Scalar(0, 255, 0, 255));       // top-right green
    p(cv::Rect(5, 20, 15, 15)).setTo(cv::Scalar(0, 0, 255, 255));       // bottom-left blue
    p(cv::Rect(20, 20, 15, 15)).setTo(cv::Scalar(255, 255, 255, 255));  // bottom-right white
    return p;
}

// Pairs a spot in the picture with the colour that must be found where that spot lands in the
// image.
struct PictureProbe {
    cv::Point2f at;  // picture pixel coordinates
    cv::Vec4b colour;
};
// The first three spots lie mid-ring on the left, right and top, the others near the middle of the
// quadrants. All keep clear of colour edges, so rounding to a whole image pixel does not change
// the colour that is read.
const std::vector<PictureProbe> kProbes = {
    {{2, 20}, {0, 0, 0, 255}},        {{37, 20}, {0, 0, 0, 255}},   {{20, 2}, {0, 0, 0, 255}},
    {{12, 12}, {255, 0, 0, 255}},     {{27, 12}, {0, 255, 0, 255}}, {{12, 27}, {0, 0, 255, 255}},
    {{27, 27}, {255, 255, 255, 255}},
};

// Checks that the picture appears in `image` on the quadrilateral `corners` (picture's
// top-left, top-right, bottom-right, bottom-left), and that the room shows just outside it.
void ExpectPictureAt(const cv::Mat& image, const std::array<cv::Point2f, 4>& corners) {
    // Pixel centres have whole coordinates, so 40 pixels reach from -0.5 to 39.5. Using 0 to 40
    // here would shift the mapping by half a picture pixel.
    const cv::Point2f src[4] = {{-0.5f, -0.5f}, {39.5f, -0.5f}, {39.5f, 39.5f}, {-0.5f, 39.5f}};
    // Four point pairs fix the perspective mapping from picture to image. They are matched by
    // index, so both arrays must go round the picture in the same order.
    const cv::Matx33d h = cv::getPerspectiveTransform(src, corners.data());
    const auto map = [&](cv::Point2f p) {
        const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
        // Dividing by the third coordinate applies the perspective. For a picture whose corners
        // span (256, 176) to (384, 304), the scale is 128 / 40 = 3.2, and the spot (2, 20) lands
        // at (264, 241.6), rounded to (264, 242).
        return cv::Point(cvRound(q[0] / q[2]), cvRound(q[1] / q[2]));
    };
    for (const auto& probe : kProbes) {
        const cv::Point p = map(probe.at);
        // This must come before the pixel is read, since at() does not check its range in release
        // builds. A failed ASSERT leaves just this helper; the calling test carries on.
        ASSERT_TRUE(cv::Rect(0, 0, image.cols, image.rows).contains(p));
        const cv::Vec4b got = image.at<cv::Vec4b>(p);
        for (int c = 0; c < 4; ++c) {
            // A margin of 30 levels allows for slight blending and still tells 0 from 255.
            EXPECT_NEAR(got[c], probe.colour[c], 30)
                << "channel " << c << " at picture (" << probe.at.x << ", " << probe.at.y
                << ") -> image (" << p.x << ", " << p.y << ")";
        }
    }
    // A little outside each edge's middle: the light room.
    for (const cv::Point2f outside :
         {cv::Point2f(-6, 20), cv::Point2f(46, 20), cv::Point2f(20, -6), cv::Point2f(20, 46)}) {
        const cv::Point p = map(outside);
        // Unlike the probes, a spot beside the picture may fall outside the frame when the picture
        // is near its border; it is then skipped and not counted as a failure.
        if (!cv::Rect(0, 0, image.cols, image.rows).contains(p)) continue;
        const cv::Vec4b got = image.at<cv::Vec4b>(p);
        // Green is enough to tell the light room from the ring, which has 0 there.
        EXPECT_GT(got[1], 150) << "room expected at image (" << p.x << ", " << p.y << ")";
    }
}

// Makes a path that ignores the frame number. The lambda holds copies of both arguments, so it can
// outlive the call.
SyntheticPath Still(Vec3 position, Quat rotation) {
    return [=](std::int64_t) { return SyntheticPose{position, rotation}; };
}

Quat Degrees(float degrees, Vec3 axis) {
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

TEST(SyntheticCameraTest, ProjectsAPictureStraightAheadAsWorkedByHand) {
    // The values are the picture, its centre in the room, its rotation and its side length; a side
    // of 0.2 puts the corners 0.1 from the centre.
    SyntheticMarker marker{QuadrantPicture(), {0, 0, 1}, IdentityQuat(), 0.2f};
    SyntheticCamera camera({marker});
    camera.path = Still({0, 0, 0}, IdentityQuat());
    const SyntheticView view = camera.View(0, 640, 480);
    // f = 640, centre (320, 240); the corners at (+-0.1, +-0.1, 1) land 64 pixels off centre.
    EXPECT_EQ(view.cameraMatrix, cv::Matx33d(640, 0, 320, 0, 640, 240, 0, 0, 1));
    ASSERT_EQ(view.markers.size(), 1u);
    const auto& m = view.markers[0];
    EXPECT_TRUE(m.visible);
    EXPECT_FLOAT_EQ(m.depth, 1.0f);
    // The order is top-left, top-right, bottom-right, bottom-left. An offset of 640 * 0.1 / 1 = 64
    // pixels gives 320 - 64 = 256 and 240 - 64 = 176 for the first corner.
    const cv::Point2f expected[4] = {{256, 176}, {384, 176}, {384, 304}, {256, 304}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(m.uprightCorners[i].x, expected[i].x, 1e-3);
        EXPECT_NEAR(m.uprightCorners[i].y, expected[i].y, 1e-3);
        // With no rotation angle and no mirroring, the frame is the upright picture, so the two
        // sets of corners agree exactly.
        EXPECT_EQ(m.frameCorners[i], m.uprightCorners[i]);
    }
    ExpectPictureAt(camera.Render(0, 640, 480), m.frameCorners);
}

TEST(SyntheticCameraTest, PicturesLandOnTheirProjectedCornersForAnyPoseAndFrameLayout) {
    // One scene and one way of holding the camera. The cases vary the pose, the orientation, the
    // mirroring and the frame size, so that a mistake in one of them cannot hide behind another.
    struct Case {
        const char* name;
        SyntheticMarker marker;
        SyntheticPose pose;
        ScreenOrientation orientation;
        bool mirrored;
        int width, height;
    };
    const Case cases[] = {
        {"camera turned right",
         {QuadrantPicture(), {0, 0, 1}, IdentityQuat(), 0.2f},
         {{0, 0, 0}, Degrees(12, {0, 1, 0})},
         ScreenOrientation::LandscapeLeft,
         false,
         640,
         480},
        {"picture at an angle, camera off-centre",
         {QuadrantPicture(), {0.2f, -0.1f, 1.2f}, Degrees(35, {0, 1, 0}), 0.3f},
         {{0.1f, 0.05f, 0.1f}, Degrees(-5, {1, 0, 0})},
         ScreenOrientation::LandscapeLeft,
         false,
         320,
         240},
        {"portrait sensor frame",
         {QuadrantPicture(), {0.05f, 0.1f, 1}, IdentityQuat(), 0.2f},
         {},
         ScreenOrientation::Portrait,
         false,
         640,
         480},
        {"upside-down portrait",
         {QuadrantPicture(), {0.05f, 0.1f, 1}, IdentityQuat(), 0.2f},
         {},
         ScreenOrientation::PortraitUpsideDown,
         false,
         640,
         480},
        {"landscape right, mirrored",
         {QuadrantPicture(), {-0.1f, 0, 1}, IdentityQuat(), 0.2f},
         {},
         ScreenOrientation::LandscapeRight,
         true,
         400,
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticCamera camera({c.marker});
        camera.path = Still(c.pose.position, c.pose.rotation);
        // The orientation belongs to the device and not to the camera, so it is set through
        // device(); the mirroring below is the camera's own.
        camera.device()->orientation = c.orientation;
        camera.verticallyMirrored = c.mirrored;
        const SyntheticView view = camera.View(0, c.width, c.height);
        const cv::Mat frame = camera.Render(0, c.width, c.height);
        ASSERT_EQ(frame.cols, c.width);
        ASSERT_EQ(frame.rows, c.height);
        // An invisible picture would leave nothing to probe, so the case ends here instead of
        // reporting a string of wrong colours.
        ASSERT_TRUE(view.markers[0].visible);
        ExpectPictureAt(frame, view.markers[0].frameCorners);
        // Among these cases, Portrait is the one that reports 90. Turning its 640 x 480 frame
        // gives an image 480 wide, which must equal uprightWidth and show the picture on the
        // upright corners.
        if (view.rotationAngle == 90) {
            // Turned a quarter clockwise, the frame is the upright picture.
            cv::Mat upright;
            cv::rotate(frame, upright, cv::ROTATE_90_CLOCKWISE);
            EXPECT_EQ(upright.cols, view.uprightWidth);
            ExpectPictureAt(upright, view.markers[0].uprightCorners);
        }
    }
}

TEST(SyntheticCameraTest, ReportsTheRotationAngleOfTheWayTheDeviceIsHeld) {
    SyntheticCamera camera;
    const std::pair<ScreenOrientation, int> cases[] = {{ScreenOrientation::Portrait, 90},
                                                       {ScreenOrientation::PortraitUpsideDown, 270},
                                                       {ScreenOrientation::LandscapeLeft, 0},
                                                       {ScreenOrientation::LandscapeRight, 180}};
    // The feed is opened once, before the loop, so the angles below show that it follows the
    // device's orientation while open.
    auto feed = camera.Open("Synthetic Camera", 640, 480);
    for (const auto& [orientation, angle] : cases) {
        camera.device()->orientation = orientation;
        EXPECT_EQ(feed->VideoRotationAngle(), angle);
        const SyntheticView view = camera.View(0, 640, 480);
        // A quarter turn swaps the sides, so at 90 and 270 the upright picture of a 640 x 480
        // frame is 480 wide.
        EXPECT_EQ(view.uprightWidth, angle % 180 == 0 ? 640 : 480);
        // Turning the image does not change its scale, so the focal length stays at 640 pixels.
        EXPECT_EQ(view.cameraMatrix(0, 0), 640.0);
    }
    camera.rotationAngle = 45;  // any angle can be reported; the frame is then not turned
    EXPECT_EQ(feed->VideoRotationAngle(), 45);
    EXPECT_EQ(camera.View(0, 640, 480).uprightWidth, 640);
}

TEST(SyntheticCameraTest, SameFrameGivesIdenticalPixelsAndTheDefaultPathMoves) {
    const auto markers = HangInRow({QuadrantPicture(), QuadrantPicture()});
    // Two cameras built from the same markers must draw the same frame alike, which rules out any
    // dependence on the instance or on earlier calls.
    SyntheticCamera a(markers), b(markers);
    const cv::Mat first = a.Render(17, 320, 240);
    // NORM_INF is the largest single difference, so 0 means that the pixels are identical. The
    // NORM_L1 below sums the differences, and a value above 0 shows that the view has moved by
    // frame 90.
    EXPECT_EQ(cv::norm(first, a.Render(17, 320, 240), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(first, b.Render(17, 320, 240), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(first, a.Render(90, 320, 240), cv::NORM_L1), 0.0);
    // Along the default path every picture of the row stays whole in view, portrait included.
    a.device()->orientation = ScreenOrientation::Portrait;
    // Samples 28 poses, from frame 0 to frame 405.
    for (std::int64_t frame = 0; frame < 420; frame += 15) {
        const SyntheticView view = a.View(frame, 640, 480);
        for (const auto& m : view.markers) {
            ASSERT_TRUE(m.visible);
            for (const auto& p : m.frameCorners) {
                // Frame corners are given in the sensor's own layout, so the bounds stay 640 x 480
                // even while the device is held in portrait.
                EXPECT_TRUE(cv::Rect2f(0, 0, 640, 480).contains(p)) << "frame " << frame;
            }
        }
    }
}

TEST(SyntheticCameraTest, WallLayoutFillsRowsTopDownAndKeepsEveryPictureInView) {
    // Seven turned pictures in rows of three: 3 + 3 + 1, read like text.
    const std::vector<cv::Mat> pictures(7, QuadrantPicture());
    const WallLayout layout{
        .size = 0.3f, .gap = 0.1f, .perRow = 3, .tiltDegrees = 25.0f, .rollDegrees = 12.0f};
    SyntheticCamera camera(HangOnWall(pictures, layout));
    camera.path = Still({0, 0, 0}, IdentityQuat());
    const SyntheticView view = camera.View(0, 640, 480);
    ASSERT_EQ(view.markers.size(), 7u);
    // The average of the four corners stands for a picture's position, which is good enough for
    // comparing neighbours.
    const auto centre = [&](std::size_t i) {
        const auto& c = view.markers[i].uprightCorners;
        return (c[0] + c[1] + c[2] + c[3]) / 4.0f;
    };
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(view.markers[i].visible);
        for (const auto& p : view.markers[i].uprightCorners) {
            EXPECT_TRUE(cv::Rect2f(0, 0, 640, 480).contains(p));
        }
        // Indices 0, 3 and 6 start a row and have no neighbour on their left.
        if (i % 3 != 0) {
            EXPECT_GT(centre(i).x, centre(i - 1).x) << "left to right in a row";
        }
        // The picture three places back hangs directly above. Image y grows downwards, so a lower
        // row has the larger y; the 50 pixels keep a slight tilt from passing as a new row.
        if (i >= 3) {
            EXPECT_GT(centre(i).y, centre(i - 3).y + 50.0f) << "rows from the top down";
        }
    }
    // Turned: neighbours lean opposite ways, so their top edges are not parallel.
    const auto topSlope = [&](std::size_t i) {
        // Corners 0 and 1 are the ends of the top edge, so this is its rise over its run in the
        // image.
        const auto& c = view.markers[i].uprightCorners;
        return (c[1].y - c[0].y) / (c[1].x - c[0].x);
    };
    EXPECT_GT(std::abs(topSlope(1) - topSlope(0)), 0.05f);
    // Untouched by the turn, a one-row layout keeps its pictures square to the view axis.
    for (const auto& m : HangInRow(pictures)) EXPECT_EQ(m.rotation, IdentityQuat());
}

TEST(SyntheticCameraTest, PicturesBehindOrFacingAwayAreNotDrawn) {
    // The first picture lies at z = -1, behind a camera that looks along +z. The second is ahead
    // but turned half round, so its back faces the camera.
    const std::pair<const char*, SyntheticMarker> cases[] = {
        {"behind", {QuadrantPicture(), {0, 0, -1}, IdentityQuat(), 0.2f}},
        {"back side", {QuadrantPicture(), {0, 0, 1}, Degrees(180, {0, 1, 0}), 0.2f}},
    };
    for (const auto& [name, marker] : cases) {
        SCOPED_TRACE(name);
        SyntheticCamera camera({marker});
        camera.path = Still({0, 0, 0}, IdentityQuat());
        EXPECT_FALSE(camera.View(0, 160, 120).markers[0].visible);
        cv::Mat grey;
        cv::cvtColor(camera.Render(0, 160, 120), grey, cv::COLOR_RGBA2GRAY);
        double lowest = 0;
        // The darkest pixel decides: even a sliver of the picture's black ring would pull the
        // minimum to about 0.
        cv::minMaxLoc(grey, &lowest);
        EXPECT_GT(lowest, 150.0) << "only the light room is seen";
    }
}

TEST(SyntheticCameraTest, FeedsDeliverOnTheConfiguredScheduleAtTheRequestedSize) {
    // One delivery schedule, given as a frame interval and a rate in scene time, with the update
    // flags it must produce.
    struct Case {
        const char* name;
        int everyNthFrame;
        double fps;
        std::vector<bool> expected;  // frames 1..7 after Play, engine at 30 frames per second
    };
    // The interval counts from Play and not from engine frame 0: every 3rd frame means frames 1, 4
    // and 7, not 3 and 6. At 10 per second, frame 3 is at 0.1 s and frame 6 at 0.2 s, so those
    // deliver after frame 1.
    const Case cases[] = {
        {"every frame", 1, 0.0, {true, true, true, true, true, true, true}},
        {"every 3rd frame", 3, 0.0, {true, false, false, true, false, false, true}},
        // The first frame after Play, then whenever scene time passes a tenth of a second.
        {"10 per second of scene time", 1, 10.0, {true, false, true, false, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticCamera camera;
        camera.everyNthFrame = c.everyNthFrame;
        camera.framesPerSecond = c.fps;
        auto feed = camera.Open("Synthetic Camera", 64, 48);
        camera.BeginFrame({0, 0.0, 0.0});
        EXPECT_FALSE(feed->DidUpdateThisFrame());
        EXPECT_EQ(feed->Width(), 0);
        feed->Play();
        std::vector<bool> got;
        std::int64_t lastDelivery = -1;
        for (std::int64_t n = 1; n <= 7; ++n) {
            camera.BeginFrame({n, n / 30.0, 1 / 30.0});
            got.push_back(feed->DidUpdateThisFrame());
            // Remembers which frame to draw again for the comparison below: frame 7 in the first
            // two cases, frame 6 in the third.
            if (got.back()) lastDelivery = n;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(feed->Width(), 64);
        EXPECT_EQ(feed->Height(), 48);
        EXPECT_DOUBLE_EQ(feed->RequestedFPS(), c.fps);
        feed->Pause();
        EXPECT_FALSE(feed->DidUpdateThisFrame());
        std::vector<Color32> pixels(64 * 48);
        // The picture is read after Pause, so this also checks that pausing drops the update flag
        // but keeps the pixels.
        feed->GetPixels32(pixels);
        const cv::Mat latest = camera.Render(lastDelivery, 64, 48);
        // Comparing the raw bytes needs four bytes per Color32 and image rows without gaps between
        // them.
        EXPECT_EQ(std::memcmp(pixels.data(), latest.data, pixels.size() * 4), 0)
            << "the picture of the last delivering frame";
        // Ten entries are far short of the 64 * 48 = 3072 pixels and must be refused, not partly
        // filled.
        EXPECT_THROW(feed->GetPixels32(std::span<Color32>(pixels).first(10)),
                     std::invalid_argument);
    }
}

TEST(SyntheticCameraTest, UnlistedNamesNeverDeliverAndOddRequestsGetASupportedSize) {
    SyntheticCamera camera;
    // Replacing the list drops the default name, which is why "Synthetic Camera" counts as unknown
    // below.
    camera.devices = {{"Front", true}, {"Back", false}};
    EXPECT_EQ(camera.Devices(), camera.devices);
    auto unknown = camera.Open("Synthetic Camera", 64, 48);
    auto zero = camera.Open("Back", 0, 0);
    auto huge = camera.Open("Front", 100000, 16);
    // The loop borrows plain pointers; the feeds stay owned by the three variables above.
    for (auto* feed : {unknown.get(), zero.get(), huge.get()}) feed->Play();
    camera.BeginFrame({0, 0.0, 0.0});
    EXPECT_FALSE(unknown->DidUpdateThisFrame());
    // A request of 0 x 0 falls back to 640 x 480.
    EXPECT_EQ(zero->Width(), 640);
    EXPECT_EQ(zero->Height(), 480);
    // Sides are limited one by one: the width is cut to kMaxSide while the height of 16 stays, so
    // the shape of the request is not kept.
    EXPECT_EQ(huge->Width(), SyntheticCamera::kMaxSide);
    EXPECT_EQ(huge->Height(), 16);
}

TEST(SyntheticCameraTest, TurningTheSharedDeviceTurnsThePictureAndTheAttitudeTogether) {
    auto device = std::make_shared<VirtualDevice>();
    SimulatedGyroscope gyro(device);
    gyro.SetEnabled(true);
    gyro.degreesPerSecond = 30.0f;
    // Camera and gyroscope hold the same device, and no path is set here, so the camera's rotation
    // comes from the device that the keys turn.
    SyntheticCamera camera({{QuadrantPicture(), {0, 0, 1}, IdentityQuat(), 0.2f}}, device);
    auto feed = camera.Open("Synthetic Camera", 320, 240);
    feed->Play();
    // Averages the corners' x to follow the picture sideways; it starts in the middle, at 160 of
    // 320.
    const auto centreX = [&](std::int64_t frame) {
        const auto c = camera.View(frame, 320, 240).markers[0].frameCorners;
        return (c[0].x + c[1].x + c[2].x + c[3].x) / 4.0f;
    };
    EXPECT_NEAR(centreX(0), 160.0f, 1e-3f);

    // The key stays down through the loop, so the device turns 30 / 30 = 1 degree per frame and 6
    // degrees in all.
    gyro.HandleInput(KeyEvent{Key::Right, true});
    std::vector<Color32> pixels(320 * 240);
    float previous = centreX(0);
    for (std::int64_t n = 1; n <= 6; ++n) {
        // The engine begins the camera's frame before the gyroscope's.
        camera.BeginFrame({n, n / 30.0, 1 / 30.0});
        gyro.BeginFrame({n, n / 30.0, 1 / 30.0});
        const Quat arCamera = CameraRotationFromAttitude(gyro.Attitude());
        // The view is taken after the gyroscope has begun its frame, so it includes this frame's
        // turn, as does the attitude it is compared with.
        const SyntheticView view = camera.View(n, 320, 240);
        EXPECT_TRUE(VelmoraTest::SameRotation(arCamera, view.pose.rotation, 1e-6f))
            << "the picture is filmed from the AR camera's rotation";
        EXPECT_LT(centreX(n), previous) << "turning right moves what is ahead to the left";
        previous = centreX(n);

        // The pixels are read after both devices have begun the frame and are held against the
        // view that includes the gyroscope's turn, although the camera began first.
        feed->GetPixels32(pixels);
        // The Mat takes rows before columns and uses the vector's memory without copying it, so
        // the vector must stay alive and unchanged while it is checked.
        const cv::Mat read(240, 320, CV_8UC4, pixels.data());
        ExpectPictureAt(read, view.markers[0].frameCorners);
    }
}

TEST(SyntheticCameraTest, TheDetectorFindsPicturesWhereTheViewSaysWithTheViewsCameraModel) {
    OpenCVVelmora::MarkerDesign design;
    design.data = {true,  false, false, false, false, false, true, true,  false,
                   false, false, false, true,  false, true,  true, false, false,
                   true,  false, false, false, true,  true,  true};
    // 9 cells of 10 pixels: quiet zone, ring, 5 data cells, ring, quiet zone.
    const cv::Mat picture = OpenCVVelmora::drawMarkerImageRGBA(design, 10, 1);
    ASSERT_EQ(picture.cols, 90);
    const float size = 0.27f;
    // The size covers the whole picture, but the detector measures from the ring, which spans 70
    // of the 90 pixels: 0.27 * 70 / 90 = 0.21.
    const float ringSide = size * 70.0f / 90.0f;

    struct Case {
        const char* name;
        SyntheticMarker marker;
        SyntheticPose pose;
        ScreenOrientation orientation;
    };
    const Case cases[] = {
        {"ahead",
         {picture, {0.05f, -0.03f, 1.0f}, IdentityQuat(), size},
         {},
         ScreenOrientation::LandscapeLeft},
        {"tilted, camera turned",
         {picture, {0.1f, 0.05f, 1.1f}, Degrees(25, {1, 1, 0}), size},
         {{0, 0.02f, 0}, Degrees(5, {0, 1, 0})},
         ScreenOrientation::LandscapeLeft},
        {"portrait, after the quarter turn",
         {picture, {0.0f, 0.08f, 1.0f}, Degrees(-10, {0, 0, 1}), size},
         {},
         ScreenOrientation::Portrait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticCamera camera({c.marker});
        camera.path = Still(c.pose.position, c.pose.rotation);
        camera.device()->orientation = c.orientation;
        const SyntheticView view = camera.View(0, 640, 480);
        cv::Mat frame = camera.Render(0, 640, 480);
        // The camera matrix describes the upright picture, so a portrait frame has to be turned
        // before the detector sees it; otherwise the corners and the pose would not fit the
        // matrix.
        if (view.rotationAngle == 90) cv::rotate(frame, frame, cv::ROTATE_90_CLOCKWISE);
        ASSERT_EQ(frame.cols, view.uprightWidth);

        // The distortion coefficients are zero because the view is a plain pinhole projection. The
        // detector knows this one design and no other.
        OpenCVVelmora::MarkerDetector detector(cv::Mat(view.cameraMatrix),
                                               cv::Mat::zeros(1, 4, CV_64FC1), {{design}});
        detector.processFrame(frame, 1);
        const auto& found = detector.getFindMarkers();
        // This has to be an ASSERT, since the lines below read the first marker found.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0]->id, -1);

        // The ring's outer corners, from the picture's corners.
        const cv::Point2f src[4] = {{-0.5f, -0.5f}, {89.5f, -0.5f}, {89.5f, 89.5f}, {-0.5f, 89.5f}};
        // Built from the upright corners, to match the frame that was turned for the detector.
        const cv::Matx33d h =
            cv::getPerspectiveTransform(src, view.markers[0].uprightCorners.data());
        // The ring starts after a quiet zone of 10 pixels, so its outer edge runs from 10 - 0.5 =
        // 9.5 to 80 - 0.5 = 79.5.
        const cv::Point2f ring[4] = {{9.5f, 9.5f}, {79.5f, 9.5f}, {79.5f, 79.5f}, {9.5f, 79.5f}};
        ASSERT_EQ(found[0]->points.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            const cv::Vec3d q = h * cv::Vec3d(ring[i].x, ring[i].y, 1.0);
            // The detector finds the corners from pixels, so they may be off by up to 1.5 pixels.
            EXPECT_NEAR(found[0]->points[i].x, q[0] / q[2], 1.5) << "corner " << i;
            EXPECT_NEAR(found[0]->points[i].y, q[1] / q[2], 1.5) << "corner " << i;
        }
        // The pose: the marker centre in OpenCV's camera frame (y down), in ring-side units.
        const Vec3 centre =
            glm::inverse(view.pose.rotation) * (c.marker.center - view.pose.position);
        // The last column holds the marker's position. Dividing by the ring side puts the expected
        // centre in the same units, so a distance of 0.21 reads as 1, and y changes sign because
        // the room has y up.
        const cv::Matx44f& t = found[0]->transformation;
        EXPECT_NEAR(t(0, 3), centre.x / ringSide, 0.03);
        EXPECT_NEAR(t(1, 3), -centre.y / ringSide, 0.03);
        // Depth gets a wider margin than x and y because it is inferred from the marker's apparent
        // size, where a small corner error weighs more.
        EXPECT_NEAR(t(2, 3), centre.z / ringSide, 0.08);
    }
}

TEST(SyntheticCameraTest, RejectsBadMarkersAndSizes) {
    const std::pair<const char*, SyntheticMarker> cases[] = {
        {"empty", {cv::Mat(), {0, 0, 1}, IdentityQuat(), 0.2f}},
        {"float picture", {cv::Mat(4, 4, CV_32FC1), {0, 0, 1}, IdentityQuat(), 0.2f}},
        {"zero size", {QuadrantPicture(), {0, 0, 1}, IdentityQuat(), 0.0f}},
        {"zero rotation", {QuadrantPicture(), {0, 0, 1}, MakeQuat(0, 0, 0, 0), 0.2f}},
    };
    for (const auto& [name, marker] : cases) {
        SCOPED_TRACE(name);
        // The constructor itself must throw, so that no camera ever holds a marker it cannot draw.
        EXPECT_THROW(SyntheticCamera({marker}), std::invalid_argument);
    }
    SyntheticCamera camera;
    EXPECT_THROW(camera.Render(0, 0, 480), std::invalid_argument);
    // The field takes any number without complaint; an interval of 0 is refused at the next
    // BeginFrame.
    camera.everyNthFrame = 0;
    EXPECT_THROW(camera.BeginFrame({}), std::invalid_argument);
}

}  // namespace
}  // namespace Velmora
