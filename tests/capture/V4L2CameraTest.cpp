#include "platform/capture/V4L2Camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace Velmora {
namespace {

class V4L2CameraTest : public ::testing::Test {
protected:
    static V4L2Access ListingOf(const std::string& directory) {
        return {[directory] { return ListV4L2Nodes(directory); }, {}};
    }
    VelmoraTest::TempDir dir_;
};

TEST_F(V4L2CameraTest, NoDevicesGiveAnEmptyListWithoutError) {
    // Plain files named like device nodes are not cameras.
    for (const char* name : {"video0", "video12", "videoX", "media0"}) {
        std::ofstream(dir_ / name) << "not a device";
    }
    const std::string missing = (dir_ / "missing").string();
    for (const std::string& directory : {dir_.path().string(), missing}) {
        SCOPED_TRACE(directory);
        EXPECT_TRUE(ListV4L2Nodes(directory).empty());
        EXPECT_TRUE(V4L2Camera({}, {}, ListingOf(directory)).Devices().empty());
    }
    // The real device folder: whatever is there, listing it never fails.
    EXPECT_NO_THROW(V4L2Camera().Devices());
}

TEST_F(V4L2CameraTest, AnUnknownNameGivesAFeedThatNeverDelivers) {
    std::vector<std::string> log;
    V4L2Camera camera(
        {}, [&](const std::string& line) { log.push_back(line); }, ListingOf(dir_.path().string()));
    auto feed = camera.Open("USB Camera", 640, 480);
    EXPECT_EQ(feed->Name(), "USB Camera");
    feed->Play();
    EXPECT_TRUE(feed->IsPlaying());
    for (std::int64_t n = 0; n < 5; ++n) {
        camera.BeginFrame({n, n / 30.0, 1 / 30.0});
        EXPECT_FALSE(feed->DidUpdateThisFrame());
    }
    EXPECT_EQ(feed->Width(), 0);
    EXPECT_EQ(feed->Height(), 0);
    std::vector<Color32> none;
    EXPECT_NO_THROW(feed->GetPixels32(none));
    feed->Pause();
    feed->Stop();
    EXPECT_FALSE(feed->IsPlaying());
    EXPECT_TRUE(log.empty());
}

// A stand-in device the test drives: each read waits until the test releases a frame (or
// unplugs the device), so the capture thread runs exactly as far as the test lets it.
class FakeDevice {
public:
    void Release(int frames) {
        const std::lock_guard lock(mutex_);
        permits_ += frames;
        changed_.notify_all();
    }
    void Unplug() {
        const std::lock_guard lock(mutex_);
        unplugged_ = true;
        changed_.notify_all();
    }
    // Blocks until a frame is released (true, with the frame) or the device is unplugged.
    bool Next(cv::Mat& frame) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return permits_ > 0 || unplugged_; });
        if (unplugged_) return false;
        --permits_;
        ++served_;
        frame = cv::Mat(3, 4, CV_8UC3, cv::Scalar(10, served_, 200));  // BGR; green counts
        return true;
    }
    int requestedWidth = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    int served_ = 0;
    bool unplugged_ = false;
};

class FakeCapture : public cv::VideoCapture {
public:
    explicit FakeCapture(FakeDevice& device) : device_(device) {}
    bool isOpened() const override { return true; }
    bool read(cv::OutputArray image) override {
        cv::Mat frame;
        if (!device_.Next(frame)) return false;
        frame.copyTo(image);
        return true;
    }
    bool set(int property, double value) override {
        if (property == cv::CAP_PROP_FRAME_WIDTH) device_.requestedWidth = static_cast<int>(value);
        return true;
    }

private:
    FakeDevice& device_;
};

class V4L2CaptureTest : public ::testing::Test {
protected:
    V4L2CaptureTest()
        : camera_({"Fake Cam"}, [this](const std::string& line) { log_.push_back(line); },
                  {[] {
                       return std::vector<V4L2Node>{{"/dev/video7", "Fake Cam"}};
                   },
                   [this](const std::string&) { return std::make_unique<FakeCapture>(device_); }}) {
    }

    // Never leave a capture thread waiting for a frame when the camera joins it.
    ~V4L2CaptureTest() override { device_.Unplug(); }

    // Begins engine frames until the feed latches a new picture (or a generous number of frames
    // passed, so a fault fails the test instead of hanging it). Returns the picture's green.
    int NextPicture(CameraFeed& feed) {
        for (int i = 0; i < 20000; ++i) {
            camera_.BeginFrame({frame_, frame_ / 30.0, 1 / 30.0});
            ++frame_;
            if (feed.DidUpdateThisFrame()) {
                std::vector<Color32> pixels(static_cast<std::size_t>(feed.Width() * feed.Height()));
                feed.GetPixels32(pixels);
                EXPECT_EQ(pixels[0].r, 200);
                EXPECT_EQ(pixels[0].b, 10);
                return pixels[0].g;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ADD_FAILURE() << "no picture arrived";
        return -1;
    }
    // Begins engine frames until the log has `lines` lines (bounded like NextPicture).
    void AwaitLog(std::size_t lines) {
        for (int i = 0; i < 20000 && log_.size() < lines; ++i) {
            camera_.BeginFrame({frame_, frame_ / 30.0, 1 / 30.0});
            ++frame_;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_EQ(log_.size(), lines);
    }

    FakeDevice device_;
    std::vector<std::string> log_;
    V4L2Camera camera_;
    std::int64_t frame_ = 0;
};

TEST_F(V4L2CaptureTest, HandsTheNewestFrameOverOncePerArrival) {
    EXPECT_EQ(camera_.Devices(), (std::vector<CameraDevice>{{"Fake Cam", true}}));
    auto feed = camera_.Open("Fake Cam", 640, 480);
    feed->Play();
    device_.Release(1);
    EXPECT_EQ(NextPicture(*feed), 1);
    EXPECT_EQ(feed->Width(), 4);
    EXPECT_EQ(feed->Height(), 3);
    EXPECT_EQ(device_.requestedWidth, 640);
    camera_.BeginFrame({frame_, 0.0, 0.0});
    EXPECT_FALSE(feed->DidUpdateThisFrame()) << "no new frame, no update";
    device_.Release(1);
    EXPECT_EQ(NextPicture(*feed), 2);
    feed->Stop();  // returns although the capture thread is blocked in a read
    EXPECT_FALSE(feed->IsPlaying());
    device_.Unplug();
    feed.reset();
    EXPECT_TRUE(log_.empty()) << "a stopped feed's ending is not a failure";
}

TEST_F(V4L2CaptureTest, AnUnpluggedDeviceStopsDeliveringAndIsReportedOnce) {
    // The node path works as a name; the feed goes by the device's listed name.
    auto feed = camera_.Open("/dev/video7", 320, 240);
    EXPECT_EQ(feed->Name(), "Fake Cam");
    feed->Play();
    device_.Release(1);
    EXPECT_EQ(NextPicture(*feed), 1);
    EXPECT_EQ(feed->Failure(), "");
    device_.Unplug();
    AwaitLog(1);
    EXPECT_EQ(log_[0], "camera 'Fake Cam' (/dev/video7) stopped delivering frames");
    EXPECT_EQ(feed->Failure(), "stopped delivering frames");
    for (int i = 0; i < 10; ++i) {
        camera_.BeginFrame({frame_, 0.0, 0.0});
        ++frame_;
        EXPECT_FALSE(feed->DidUpdateThisFrame());
    }
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_EQ(feed->Width(), 4) << "the last picture stays";
}

}  // namespace
}  // namespace Velmora
