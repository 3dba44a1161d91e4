#include "platform/capture/V4L2Camera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Velmora {
namespace {

class V4L2CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("v4l2_camera_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(V4L2CameraTest, NoDevicesGiveAnEmptyListWithoutError) {
    // Plain files named like device nodes are not cameras.
    for (const char* name : {"video0", "video12", "videoX", "media0"}) {
        std::ofstream(dir_ / name) << "not a device";
    }
    const std::string missing = (dir_ / "missing").string();
    for (const std::string& directory : {dir_.string(), missing}) {
        SCOPED_TRACE(directory);
        EXPECT_TRUE(ListV4L2Nodes(directory).empty());
        EXPECT_TRUE(V4L2Camera({}, {}, directory).Devices().empty());
    }
    // The real device folder: whatever is there, listing it never fails.
    EXPECT_NO_THROW(V4L2Camera().Devices());
}

TEST_F(V4L2CameraTest, AnUnknownNameGivesAFeedThatNeverDelivers) {
    std::vector<std::string> log;
    V4L2Camera camera(
        {}, [&](const std::string& line) { log.push_back(line); }, dir_.string());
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

}  // namespace
}  // namespace Velmora
