// The real windowed application under Xvfb, clicked as a person would: the menu's "Still Image"
// button opens the still-image screen. Skipped where Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <string>

#include "detection/BuiltInDesign.h"
#include "platform/Engine.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/headless/HeadlessBackend.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ScreenNames.h"
#include "tests/support/ProcessRun.h"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 600;

TEST(AppWindow, ClickOnMenuButtonOpensTheStillImageScreen) {
    // The window draws the same UI as the headless backend: learn where the button is.
    float x = 0, y = 0;
    {
        Velmora::Engine engine;
        Velmora::HeadlessBackend backend(engine, kWidth, kHeight);
        auto content = std::make_shared<VelmoraSample::SceneContent>();
        content->designs = {OpenCVVelmora::builtInDesign()};
        VelmoraSample::RegisterScenes(engine, content);
        engine.LoadScreen(VelmoraSample::ScreenNames::VelmoraSample);
        backend.RunFrames(2);
        bool found = false;
        for (const auto& rect : backend.ui().buttonRects()) {
            if (rect.label != "Still Image") continue;
            x = rect.x + rect.width / 2;
            y = rect.y + rect.height / 2;
            found = true;
        }
        ASSERT_TRUE(found);
    }
    const VelmoraTest::ProcessResult r =
        VelmoraTest::runProcess({WINDOW_CLICK_SCRIPT, VELMORA_APP, std::to_string(kWidth),
                                 std::to_string(kHeight), std::to_string(static_cast<int>(x)),
                                 std::to_string(static_cast<int>(y)), "imgMat dst ToString"});
    ASSERT_NE(r.exitCode, -1) << r.out << r.err;
    if (r.exitCode == 77) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
