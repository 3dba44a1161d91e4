/*
 * Checks the camera that plays a video file, using a small clip written afresh for each test. The
 * clip's frames differ in their green level, so a delivered picture can be traced back to its
 * place in the file. The fixture's Play steps the camera with BeginFrame, asks the feed whether it
 * updated and lists the frame numbers seen, which the tests compare with an expected sequence. A
 * feed delivers only once its own Play() is followed by a BeginFrame.
 */
#include "platform/capture/VideoFileCamera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"

namespace Velmora {
namespace {

// The expected sequences below spell out frames 0 to 4, so they depend on this count. GreenOf
// limits it too: k = 6 would give 260, more than a byte holds.
constexpr int kFrames = 5;

// Frame k of the test video is one colour: red 200, green 20 + 40 k, blue 10 (so both the frame
// order and the channel order show).
int GreenOf(int k) { return 20 + 40 * k; }

class VideoFileCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (dir_ / "clip.avi").string();
        // Motion JPEG is lossy, hence the tolerances in ShownFrame. The writer is local so that
        // its destructor finishes the file before the test body opens it.
        cv::VideoWriter writer(path_, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int k = 0; k < kFrames; ++k) {
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, GreenOf(k), 200)));  // BGR
        }
    }

    // The file frame a feed shows now, from its green level; -1 when it fits none.
    static int ShownFrame(const CameraFeed& feed) {
        // Needs a feed that has already delivered: until then Width() is 0 and there would be no
        // pixel to read.
        std::vector<Color32> pixels(static_cast<std::size_t>(feed.Width() * feed.Height()));
        feed.GetPixels32(pixels);
        const Color32 p = pixels[pixels.size() / 2];
        EXPECT_NEAR(p.r, 200, 12);
        EXPECT_NEAR(p.b, 10, 12);
        EXPECT_EQ(p.a, 255);
        // Levels are 40 apart and the tolerance is below 12, so at most one k fits: green 95
        // matches only frame 2 (level 100).
        for (int k = 0; k < kFrames; ++k) {
            if (std::abs(p.g - GreenOf(k)) < 12) return k;
        }
        return -1;
    }

    // Steps frames n = first.. at `dt` seconds each and lists the file frame delivered in each
    // (-2 when nothing was delivered).
    static std::vector<int> Play(VideoFileCamera& camera, CameraFeed& feed, int count,
                                 double dt = 1.0 / 30.0, std::int64_t first = 0) {
        std::vector<int> shown;
        // Scene time jumps back to `first` on each call, so the tests that call this repeatedly on
        // one camera use EveryEngineFrame pacing.
        for (std::int64_t n = first; n < first + count; ++n) {
            camera.BeginFrame({n, static_cast<double>(n) * dt, dt});
            shown.push_back(feed.DidUpdateThisFrame() ? ShownFrame(feed) : -2);
        }
        return shown;
    }

    VelmoraTest::TempDir dir_;
    std::string path_;
};

TEST_F(VideoFileCameraTest, OneDeviceNamedAfterTheFileWithItsSizeAndRate) {
    VideoFileCamera camera(path_);
    EXPECT_EQ(camera.Devices(), (std::vector<CameraDevice>{{"clip.avi", false}}));
    EXPECT_EQ(camera.frameWidth(), 64);
    EXPECT_EQ(camera.frameHeight(), 48);
    auto feed = camera.Open("clip.avi", 640, 480);
    EXPECT_EQ(feed->Name(), "clip.avi");
    EXPECT_DOUBLE_EQ(feed->RequestedFPS(), 10.0);
    EXPECT_EQ(feed->Width(), 0);
    feed->Play();
    camera.BeginFrame({0, 0.0, 0.0});
    EXPECT_EQ(feed->Width(), 64) << "the file's size, whatever was requested";
    EXPECT_EQ(feed->Height(), 48);
}

TEST_F(VideoFileCameraTest, OneFramePerEngineFrameInOrderAndLooping) {
    VideoFileCamera camera(path_, VideoPacing::EveryEngineFrame);
    auto feed = camera.Open("clip.avi", 64, 48);
    EXPECT_EQ(Play(camera, *feed, 2), (std::vector<int>{-2, -2})) << "stopped until Play";
    feed->Play();
    EXPECT_EQ(Play(camera, *feed, 12), (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}));
}

TEST_F(VideoFileCameraTest, BySceneTimeAtTheFileRate) {
    struct Case {
        const char* name;
        double dt;
        std::vector<int> expected;
    };
    // Stepping starts at n = 3, which shows that playback counts from the first engine frame after
    // Play(), not from scene time 0. At 10 file frames per second, dt = 0.2 gives elapsed times 0,
    // 0.2, 0.4, 0.6 and 0.8, hence file frames 0, 2, 4, 6 and 8, which wrap modulo 5 to 0, 2, 4, 1
    // and 3.
    const Case cases[] = {
        {"engine faster than the file", 1.0 / 30.0, {0, -2, -2, 1, -2, -2, 2, -2, -2, 3}},
        {"engine slower: frames are skipped", 0.2, {0, 2, 4, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFileCamera camera(path_);
        auto feed = camera.Open("clip.avi", 64, 48);
        feed->Play();
        EXPECT_EQ(Play(camera, *feed, static_cast<int>(c.expected.size()), c.dt, 3), c.expected);
    }
}

TEST_F(VideoFileCameraTest, PauseKeepsThePlaceAndStopStartsOver) {
    VideoFileCamera camera(path_, VideoPacing::EveryEngineFrame);
    auto feed = camera.Open("clip.avi", 64, 48);
    feed->Play();
    EXPECT_EQ(Play(camera, *feed, 3), (std::vector<int>{0, 1, 2}));
    feed->Pause();
    // Pausing clears the update flag at once, although frame 2 arrived in the current engine
    // frame.
    EXPECT_FALSE(feed->DidUpdateThisFrame());
    EXPECT_EQ(Play(camera, *feed, 2), (std::vector<int>{-2, -2}));
    EXPECT_EQ(ShownFrame(*feed), 2) << "a paused feed keeps its last picture";
    feed->Play();
    EXPECT_EQ(Play(camera, *feed, 2), (std::vector<int>{3, 4}));
    feed->Stop();
    feed->Play();
    EXPECT_EQ(Play(camera, *feed, 2), (std::vector<int>{0, 1}));
}

TEST_F(VideoFileCameraTest, OtherNamesNeverDeliver) {
    VideoFileCamera camera(path_, VideoPacing::EveryEngineFrame);
    auto feed = camera.Open("Some Webcam", 64, 48);
    feed->Play();
    EXPECT_EQ(Play(camera, *feed, 3), (std::vector<int>{-2, -2, -2}));
}

TEST_F(VideoFileCameraTest, UnreadableFilesAreRefusedNamingTheFile) {
    const std::string garbage = (dir_ / "not-a-video.avi").string();
    std::ofstream(garbage) << "this is not a video";
    for (const std::string& path : {(dir_ / "missing.avi").string(), garbage}) {
        SCOPED_TRACE(path);
        try {
            VideoFileCamera camera(path);
            FAIL() << "expected an error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace Velmora
