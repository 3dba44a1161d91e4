/*
 * Plays a synthetic video of one moving marker through the detector and then the tracker, and
 * checks which markers the tracker reports. Each frame goes to track() along with the detector's
 * list for that same frame; the tracker passes those markers on and may add ones it holds from
 * earlier frames, counted by heldCount(). Since it works from the frames before, order matters,
 * and reset() or a new frame size breaks the chain. Whether the detector finds the marker is
 * asserted first, so a broken fixture is not mistaken for a tracker error.
 */
#include "detection/MarkerTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "MarkerScene.h"
#include "detection/MarkerDetector.h"

namespace {

using OpenCVVelmora::MarkerDetector;
using OpenCVVelmora::MarkerTracker;

const cv::Size kFrame(640, 480);

// What happens to the marker in one frame of the scripted video.
enum class Shot { Sharp, Shadowed, Covered, Replaced, Gone };

// The pose depends on the frame index and the disturbance on the Shot, so the true corners are
// known even for frames where the marker is hidden or gone.
struct Video {
    std::vector<OpenCVVelmora::MarkerDesign> designs = {VelmoraTest::randomDesign(5, 11),
                                                        VelmoraTest::randomDesign(5, 12)};
    cv::Mat camera = VelmoraTest::cameraMatrix(640, kFrame);
    cv::Mat background = VelmoraTest::clutterBackground(kFrame, 5);

    // The marker (design 0), about 110 px, sliding right 6 px a frame and turning slowly.
    VelmoraTest::Quad cornersAt(int frame) const {
        return VelmoraTest::projectCorners(
            VelmoraTest::facingPose(6, 10 + frame, 15, -10, -1.2 + 0.06 * frame, 0.1), camera);
    }

    cv::Mat frame(int index, Shot shot) const {
        // Copying a cv::Mat shares its pixels, so without the clone drawing would change the
        // background for later frames, even from a const method.
        cv::Mat picture = background.clone();
        const VelmoraTest::Quad q = cornersAt(index);
        if (shot == Shot::Gone) return picture;
        // The replacement uses the same corners as the marker, so only the cells tell the two
        // designs apart.
        VelmoraTest::drawDesignAt(picture, designs[shot == Shot::Replaced ? 1 : 0], q);
        if (shot == Shot::Shadowed) {
            // A shadow over the marker's right half: its white cells there fall below 127.
            const cv::Point2f c = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
            cv::Mat shade = picture(cv::Rect(static_cast<int>(c.x), 0,
                                             kFrame.width - static_cast<int>(c.x), kFrame.height));
            // shade is a view into picture, and its size and type stay the same, so the scaling
            // writes straight into the frame. White falls from 255 to about 115.
            shade.convertTo(shade, -1, 0.45);
            // The scaling also dimmed the fourth channel, so it is set back to opaque.
            std::vector<cv::Mat> channels;
            cv::split(picture, channels);
            channels[3].setTo(255);
            cv::merge(channels, picture);
        }
        if (shot == Shot::Covered) {
            // A hand in front of the marker.
            std::vector<cv::Point> hand;
            for (const cv::Point2f& p : q) hand.emplace_back(p);
            cv::fillConvexPoly(picture, hand, cv::Scalar(150, 120, 100, 255), cv::LINE_AA);
        }
        VelmoraTest::applyExposure(picture, 1, 2, static_cast<std::uint32_t>(index + 1));
        return picture;
    }
};

TEST(MarkerTrackerTest, HoldsAShadowedMarkerAndNeverOneThatIsNotThere) {
    struct Step {
        Shot shot;
        bool detected;  // what the classic detector does with it, checked as a premise
        bool reported;  // the marker, design 0, in the tracker's list
    };
    // The marker slides on all the while; held through three shadowed frames in a row.
    const std::vector<Step> script = {
        {Shot::Sharp, true, true},     {Shot::Sharp, true, true},
        {Shot::Shadowed, false, true}, {Shot::Shadowed, false, true},
        {Shot::Shadowed, false, true}, {Shot::Sharp, true, true},
        {Shot::Covered, false, false}, {Shot::Covered, false, false},
        {Shot::Sharp, true, true},     {Shot::Replaced, false, false},
        {Shot::Sharp, true, true},     {Shot::Gone, false, false},
        {Shot::Gone, false, false},    {Shot::Sharp, true, true},
    };
    const Video video;
    MarkerDetector detector(video.camera, VelmoraTest::zeroDistortion(), video.designs);
    MarkerTracker tracker(video.camera, VelmoraTest::zeroDistortion(), video.designs);
    for (size_t f = 0; f < script.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const cv::Mat frame = video.frame(static_cast<int>(f), script[f].shot);
        detector.processFrame(frame, 1);
        bool detected = false;
        // design is an index into video.designs. The replacement marker has index 1 and so does
        // not count as detected here.
        for (const auto& m : detector.getFindMarkers()) detected |= m->design == 0;
        ASSERT_EQ(detected, script[f].detected) << "the fixture no longer shows what it should";

        const auto& markers = tracker.track(frame, detector.getFindMarkers());
        ASSERT_GE(markers.size(), detector.getFindMarkers().size());
        // What is left after the held markers must be exactly the detector's list. In a shadowed
        // frame that is 1 - 1 = 0.
        EXPECT_EQ(markers.size() - tracker.heldCount(), detector.getFindMarkers().size());
        int reported = 0;
        for (const auto& m : markers) {
            if (m->design != 0) continue;
            ++reported;
            // Where the marker really is, to a pixel or two, with a pose.
            const VelmoraTest::Quad truth = video.cornersAt(static_cast<int>(f));
            // Fatal, because the loop below reads four corners.
            ASSERT_EQ(m->subPixelPoints.size(), 4u);
            for (size_t k = 0; k < 4; ++k) {
                // The marker moves about 6 px a frame, so corners left where they were in the
                // previous frame would miss this bound.
                EXPECT_LT(cv::norm(m->subPixelPoints[k] - truth[k]), 2.5) << "corner " << k;
            }
            EXPECT_TRUE(m->hasPose);
            // Row 2, column 3 is the distance along the camera axis, which cornersAt() sets to 6.
            EXPECT_NEAR(m->transformation(2, 3), 6.0, 0.3);
        }
        // Comparing the count also catches a marker reported twice, once as detected and once as
        // held.
        EXPECT_EQ(reported, script[f].reported ? 1 : 0);
    }
}

// Shadowed frames the detector misses, three in a row twice, with a sharp one between: held
// for at most the limit's frames in a row, and the sharp frame, where the detector finds the
// marker again, starts the count afresh.
TEST(MarkerTrackerTest, HoldsAMarkerForAtMostTheLimitOfFramesInARow) {
    const std::vector<Shot> shots = {Shot::Sharp, Shot::Shadowed, Shot::Shadowed, Shot::Shadowed,
                                     Shot::Sharp, Shot::Shadowed, Shot::Shadowed, Shot::Shadowed};
    struct Case {
        int maxHeldFrames;
        std::vector<int> reported;  // per frame: the marker in the tracker's list
        std::vector<size_t> held;   // per frame: heldCount()
    };
    // With a limit of 2, frames 1 and 2 are held and frame 3 is dropped; frame 4 is detected, and
    // frames 5 and 6 are held again. With a limit of 1, frame 3 stays empty too: a dropped marker
    // comes back only through the detector.
    const std::vector<Case> cases = {
        {0, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 0, 1, 1, 1}},  // no limit
        {2, {1, 1, 1, 0, 1, 1, 1, 0}, {0, 1, 1, 0, 0, 1, 1, 0}},
        {1, {1, 1, 0, 0, 1, 1, 0, 0}, {0, 1, 0, 0, 0, 1, 0, 0}},
    };
    const Video video;
    MarkerDetector detector(video.camera, VelmoraTest::zeroDistortion(), video.designs);
    std::vector<cv::Mat> frames;
    // The detector runs once over the video and its lists are kept, so each limit is tried on the
    // same frames and detections.
    std::vector<MarkerDetector::MarkerList> found;
    for (size_t f = 0; f < shots.size(); ++f) {
        frames.push_back(video.frame(static_cast<int>(f), shots[f]));
        detector.processFrame(frames.back(), 1);
        found.push_back(detector.getFindMarkers());
        ASSERT_EQ(found.back().size(), shots[f] == Shot::Sharp ? 1u : 0u)
            << "frame " << f << ": the fixture no longer shows what it should";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("maxHeldFrames " + std::to_string(c.maxHeldFrames));
        MarkerTracker::Settings settings;
        settings.maxHeldFrames = c.maxHeldFrames;
        // A new tracker for each limit, so that no held marker or count carries over from the case
        // before.
        MarkerTracker tracker(video.camera, VelmoraTest::zeroDistortion(), video.designs, settings);
        std::vector<int> reported;
        std::vector<size_t> held;
        for (size_t f = 0; f < frames.size(); ++f) {
            // Only design 0 appears in these frames, so the size of the list is 1 or 0 for that
            // marker.
            reported.push_back(static_cast<int>(tracker.track(frames[f], found[f]).size()));
            held.push_back(tracker.heldCount());
        }
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(held, c.held);
    }
}

TEST(MarkerTrackerTest, ANewVideoOrFrameSizeStartsAfresh) {
    const Video video;
    MarkerDetector detector(video.camera, VelmoraTest::zeroDistortion(), video.designs);
    MarkerTracker tracker(video.camera, VelmoraTest::zeroDistortion(), video.designs);
    const cv::Mat sharp = video.frame(0, Shot::Sharp);
    detector.processFrame(sharp, 1);
    ASSERT_EQ(tracker.track(sharp, detector.getFindMarkers()).size(), 1u);
    // A shadowed frame the detector misses: held only when it follows the sharp one.
    const cv::Mat shadowed = video.frame(1, Shot::Shadowed);
    // The tracker has just seen the sharp frame and would hold the marker in the next one; after
    // the reset it has nothing to hold.
    tracker.reset();
    EXPECT_TRUE(tracker.track(shadowed, {}).empty());
    cv::Mat larger;
    // The border is added only at the bottom and right, so the marker keeps its pixel position and
    // the frame size is what changes.
    cv::copyMakeBorder(sharp, larger, 0, 8, 0, 8, cv::BORDER_REPLICATE);
    // Gives the tracker a detected marker again after the reset. The detector has processed no
    // other frame, so its list still belongs to sharp.
    tracker.track(sharp, detector.getFindMarkers());
    // The control: without a reset or a size change the same shadowed frame is held, so the empty
    // lists come from those two events.
    ASSERT_EQ(tracker.track(shadowed, {}).size(), 1u) << "the same frames in order";
    EXPECT_TRUE(tracker.track(larger, {}).empty());
}

TEST(MarkerTrackerTest, BadFramesAndSettingsAreRefused) {
    const Video video;
    MarkerTracker tracker(video.camera, VelmoraTest::zeroDistortion(), video.designs);
    EXPECT_THROW(tracker.track(cv::Mat(), {}), std::invalid_argument);
    // The frames used elsewhere have four channels; three are refused.
    EXPECT_THROW(tracker.track(cv::Mat(4, 4, CV_8UC3), {}), std::invalid_argument);
    MarkerTracker::Settings even;
    even.flowWindow = 20;
    // Bad settings must be refused by the constructor, before any frame is tracked.
    EXPECT_THROW(MarkerTracker(video.camera, VelmoraTest::zeroDistortion(), video.designs, even),
                 std::invalid_argument);
    MarkerTracker::Settings margin;
    margin.cellMargin = 0.5f;
    EXPECT_THROW(MarkerTracker(video.camera, VelmoraTest::zeroDistortion(), video.designs, margin),
                 std::invalid_argument);
    MarkerTracker::Settings holds;
    // 0 already means no limit, so negative values have no meaning.
    holds.maxHeldFrames = -1;
    try {
        MarkerTracker(video.camera, VelmoraTest::zeroDistortion(), video.designs, holds);
        ADD_FAILURE() << "a negative hold limit was taken";
    } catch (const std::invalid_argument& e) {
        // The message must name the setting, which shows that this value caused the refusal and
        // not another argument.
        EXPECT_NE(std::string(e.what()).find("maxHeldFrames"), std::string::npos) << e.what();
    }
    EXPECT_THROW(MarkerTracker(cv::Mat::eye(2, 2, CV_64F), VelmoraTest::zeroDistortion()),
                 std::invalid_argument);
}

}  // namespace
