/*
 * These tests drive a camera whose deliveries, pictures and reported properties follow a script.
 * Open returns a feed that starts stopped; once it plays, BeginFrame advances its count and the
 * arrival rule decides whether that frame latches a picture. Scripts are kept by device name, and
 * the default script serves listed devices that have none of their own. StepFrames records the
 * update flags and Pixels copies out the latched picture.
 */
#include "platform/capture/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Velmora {
namespace {

// Frame 0 has no time step because no frame came before it; Frame(3), for example, is at 0.1 s
// with a step of 1/30 s.
FrameTime Frame(std::int64_t n) { return {n, n / 30.0, n > 0 ? 1 / 30.0 : 0.0}; }

// Steps `count` engine frames and returns DidUpdateThisFrame for each.
std::vector<bool> StepFrames(ScriptedCamera& camera, CameraFeed& feed, std::int64_t first,
                             int count) {
    std::vector<bool> updates;
    for (int i = 0; i < count; ++i) {
        camera.BeginFrame(Frame(first + i));
        updates.push_back(feed.DidUpdateThisFrame());
    }
    return updates;
}

std::vector<Color32> Pixels(const CameraFeed& feed) {
    // The buffer is sized from the feed at this moment because GetPixels32 demands an exact fit
    // and throws even when the buffer is too large.
    std::vector<Color32> pixels(static_cast<std::size_t>(feed.Width() * feed.Height()));
    feed.GetPixels32(pixels);
    return pixels;
}

struct ArrivalCase {
    std::string name;
    ArrivalRule rule;
    std::vector<bool> expected;  // DidUpdateThisFrame in the 1st..6th frame after Play
};

TEST(ScriptedCameraTest, DeliversInExactlyTheScriptedFramesAfterPlay) {
    const std::vector<ArrivalCase> cases = {
        {"every frame", ArriveEveryFrame(), {true, true, true, true, true, true}},
        {"never", ArriveNever(), {false, false, false, false, false, false}},
        {"from the 3rd", ArriveFrom(3), {false, false, true, true, true, true}},
        {"at 2 and 5", ArriveAt({2, 5}), {false, true, false, false, true, false}},
        {"every 3rd", ArriveEvery(3), {false, false, true, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera camera;
        camera.DefaultScript().arrives = c.rule;
        auto feed = camera.Open("Scripted Camera", 64, 48);
        // Frames before Play count for nothing: the feed starts stopped.
        EXPECT_EQ(StepFrames(camera, *feed, 0, 3), std::vector<bool>(3, false));
        EXPECT_FALSE(feed->IsPlaying());
        // The size stays 0 x 0 until a first picture arrives, whatever size was requested.
        EXPECT_EQ(feed->Width(), 0);
        EXPECT_EQ(feed->Height(), 0);

        feed->Play();
        EXPECT_TRUE(feed->IsPlaying());
        EXPECT_FALSE(feed->DidUpdateThisFrame()) << "nothing is latched in the frame of Play";
        // Engine frames 3 to 8 are the 1st to 6th after Play, so the rule must count from Play and
        // not use engine numbers. ArriveFrom(3) first delivers in engine frame 5; judged by engine
        // number it would deliver in all six.
        EXPECT_EQ(StepFrames(camera, *feed, 3, 6), c.expected);
    }
}

TEST(ScriptedCameraTest, PauseAndStopEndDeliveryAtOnceAndPlayRestartsTheCount) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        ScriptedCamera camera;
        camera.DefaultScript().arrives = ArriveFrom(2);
        auto feed = camera.Open("Scripted Camera", 32, 24);
        feed->Play();
        EXPECT_EQ(StepFrames(camera, *feed, 0, 2), (std::vector<bool>{false, true}));

        stop ? feed->Stop() : feed->Pause();
        EXPECT_FALSE(feed->IsPlaying());
        EXPECT_FALSE(feed->DidUpdateThisFrame()) << "the flag drops within the same frame";
        EXPECT_EQ(StepFrames(camera, *feed, 2, 3), std::vector<bool>(3, false));
        EXPECT_EQ(feed->Width(), 32) << "the last picture is kept";

        feed->Play();
        feed->Play();  // a second Play while playing does not restart the count
        // The count begins anew, so frame 5 is the 1st and stays empty under ArriveFrom(2), while
        // frames 6 and 7 deliver.
        EXPECT_EQ(StepFrames(camera, *feed, 5, 3), (std::vector<bool>{false, true, true}));

        const auto record = camera.Openings().at(0);
        // The record counts calls and not changes of state: one Play at the start and two after
        // the break make 3.
        EXPECT_EQ(record.playCount, 3);
        EXPECT_EQ(record.pauseCount, stop ? 0 : 1);
        EXPECT_EQ(record.stopCount, stop ? 1 : 0);
        // One delivery came before the break and two after it.
        EXPECT_EQ(record.deliveries, 3);
    }
}

TEST(ScriptedCameraTest, DefaultPictureIsAnOrientedPatternAtTheRequestedSize) {
    ScriptedCamera camera;
    auto feed = camera.Open("Scripted Camera", 5, 3);
    feed->Play();
    // Frames 0 and 1 both deliver, and pictures are numbered from 0, so the pattern read below is
    // picture 1 and has blue 1.
    camera.BeginFrame(Frame(0));
    camera.BeginFrame(Frame(1));
    ASSERT_EQ(feed->Width(), 5);
    ASSERT_EQ(feed->Height(), 3);
    const auto pixels = Pixels(*feed);
    // Row 0 is the top: red grows to the right, green downwards, blue counts deliveries.
    EXPECT_EQ(pixels.front(), (Color32{0, 0, 1, 255}));
    // With 5 pixels to a row, index 4 is the right end of the top row and the last index, 14, is
    // the bottom right corner.
    EXPECT_EQ(pixels[4], (Color32{255, 0, 1, 255}));
    EXPECT_EQ(pixels.back(), (Color32{255, 255, 1, 255}));
}

TEST(ScriptedCameraTest, DeliveredSizeMayDifferFromTheRequestAndChangeLater) {
    ScriptedCamera camera;
    const cv::Mat big = PatternPicture(8, 6, 0);
    const cv::Mat small(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    // The sequence moves on by one picture per delivery: frames 0 and 1 show the 8 x 6 picture,
    // frame 2 the 3 x 2 one, and frame 3 repeats that.
    camera.DefaultScript().picture = PictureSequence({big, big, small});
    auto feed = camera.Open("Scripted Camera", 640, 480);
    feed->Play();

    camera.BeginFrame(Frame(0));
    EXPECT_EQ(feed->Width(), 8);
    EXPECT_EQ(feed->Height(), 6);
    // These 48 entries fit the first picture exactly but not the 6 pixels of the later one.
    std::vector<Color32> buffer(8 * 6);
    feed->GetPixels32(buffer);

    camera.BeginFrame(Frame(1));
    camera.BeginFrame(Frame(2));
    EXPECT_EQ(feed->Width(), 3);
    EXPECT_EQ(feed->Height(), 2);
    try {
        feed->GetPixels32(buffer);
        FAIL() << "a buffer of the old size must be refused";
    } catch (const std::invalid_argument& e) {
        // The message has to name both the buffer's length and the picture's size, so that a
        // caller can see which of them is out of date.
        EXPECT_NE(std::string(e.what()).find("48"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("3 x 2"), std::string::npos) << e.what();
    }
    camera.BeginFrame(Frame(3));
    EXPECT_EQ(Pixels(*feed), std::vector<Color32>(6, Color32{10, 20, 30, 40})) << "last repeats";
}

// Copies of a cv::Mat share their pixels, so a feed that merely kept the Mat would show the later
// nines instead of 1, 2, 3, 4.
TEST(ScriptedCameraTest, AFixedPictureIsCopiedAtDelivery) {
    ScriptedCamera camera;
    cv::Mat picture(1, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    camera.DefaultScript().picture = FixedPicture(picture);
    auto feed = camera.Open("Scripted Camera", 2, 1);
    feed->Play();
    camera.BeginFrame(Frame(0));
    picture.setTo(cv::Scalar(9, 9, 9, 9));  // shares data with the script's copy
    EXPECT_EQ(Pixels(*feed), std::vector<Color32>(2, Color32{1, 2, 3, 4}));
}

TEST(ScriptedCameraTest, ReportsScriptedPropertiesAndAppliesEditsToOpenFeeds) {
    ScriptedCamera camera({{"Back", false}, {"Front", true}});
    EXPECT_EQ(camera.Devices(), (std::vector<CameraDevice>{{"Back", false}, {"Front", true}}));
    FeedScript& front = camera.Script("Front");
    front.rotationAngle = 270;
    front.verticallyMirrored = true;
    front.requestedFPS = 29.97;
    // The object name takes the place of the device name in what Name() reports; "Back", which
    // sets none, reports its device name.
    front.objectName = "WebCam Front";

    auto back = camera.Open("Back", 64, 48);
    auto frontFeed = camera.Open("Front", 64, 48);
    EXPECT_EQ(back->Name(), "Back");
    EXPECT_EQ(back->VideoRotationAngle(), 0);
    EXPECT_FALSE(back->VideoVerticallyMirrored());
    EXPECT_EQ(back->RequestedFPS(), 0.0);
    EXPECT_EQ(frontFeed->Name(), "WebCam Front");
    EXPECT_EQ(frontFeed->VideoRotationAngle(), 270);
    EXPECT_TRUE(frontFeed->VideoVerticallyMirrored());
    EXPECT_DOUBLE_EQ(frontFeed->RequestedFPS(), 29.97);

    // Both edits come after Open, so they take effect only if feeds consult the script when asked
    // instead of copying it. Editing the default script reaches "Back" because that device has no
    // script of its own.
    camera.Script("Front").rotationAngle = 90;
    camera.DefaultScript().arrives = ArriveNever();
    EXPECT_EQ(frontFeed->VideoRotationAngle(), 90);
    back->Play();
    camera.BeginFrame(Frame(0));
    EXPECT_FALSE(back->DidUpdateThisFrame());
}

TEST(ScriptedCameraTest, UnknownNamesNeverDeliverUnlessScripted) {
    // An empty device list is kept empty, whereas the default constructor lists one device.
    EXPECT_TRUE(ScriptedCamera({}).Devices().empty());
    ScriptedCamera camera;
    EXPECT_EQ(camera.Devices(), (std::vector<CameraDevice>{{"Scripted Camera", false}}));
    auto unknown = camera.Open("No Such Camera", 64, 48);
    // Asking for a script by name is enough to make an unlisted device deliver, though Devices()
    // does not list it. The scripted 4 x 4 size also wins over the requested 64 x 48.
    camera.Script("Unlisted").deliveredSize = {4, 4};
    auto unlisted = camera.Open("Unlisted", 64, 48);
    unknown->Play();
    unlisted->Play();
    for (std::int64_t i = 0; i < 5; ++i) camera.BeginFrame(Frame(i));
    EXPECT_FALSE(unknown->DidUpdateThisFrame());
    EXPECT_EQ(unknown->Width(), 0);
    EXPECT_TRUE(unlisted->DidUpdateThisFrame());
    EXPECT_EQ(unlisted->Width(), 4);
}

TEST(ScriptedCameraTest, RecordsEveryOpeningAndSurvivesFeedsAndCameraInAnyOrder) {
    // The camera is held by pointer so that it can be destroyed below while the second feed is
    // still alive.
    auto camera = std::make_unique<ScriptedCamera>();
    auto first = camera->Open("Scripted Camera", 640, 480);
    first->Play();
    first->Stop();
    first.reset();
    auto second = camera->Open("Other", 320, 240);
    camera->BeginFrame(Frame(0));  // the destroyed feed is skipped

    // The records outlive the feeds: the first one is still listed, in opening order, and marked
    // as destroyed.
    const auto records = camera->Openings();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].deviceName, "Scripted Camera");
    EXPECT_EQ(records[0].requestedWidth, 640);
    EXPECT_EQ(records[0].requestedHeight, 480);
    EXPECT_TRUE(records[0].destroyed);
    EXPECT_EQ(records[1].deviceName, "Other");
    EXPECT_EQ(records[1].requestedWidth, 320);
    EXPECT_FALSE(records[1].destroyed);
    EXPECT_EQ(camera->beginFrameCount(), 1);

    camera.reset();  // a feed may outlive its camera
    // Play on a feed without a camera must do no harm; nothing can begin a frame for it any more,
    // so no picture arrives.
    second->Play();
    EXPECT_FALSE(second->DidUpdateThisFrame());
}

TEST(ScriptedCameraTest, RejectsBadScriptsWithClearErrors) {
    EXPECT_THROW(ArriveEvery(0), std::invalid_argument);
    EXPECT_THROW(PictureSequence({}), std::invalid_argument);
    EXPECT_THROW(PatternPicture(0, 4, 0), std::invalid_argument);

    ScriptedCamera camera;
    // The three-channel picture is accepted here because the script is just stored; its type is
    // checked at the first delivery, inside BeginFrame.
    camera.DefaultScript().picture = FixedPicture(cv::Mat(2, 2, CV_8UC3));
    auto feed = camera.Open("Scripted Camera", 2, 2);
    feed->Play();
    try {
        camera.BeginFrame(Frame(0));
        FAIL() << "a picture of the wrong type must be refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("CV_8UC4"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace Velmora
