// The live-camera screen's work per camera frame (GetMat, processFrame, hiding and placement,
// texture upload) on the synthetic camera's pictures, and the whole frame rendered offscreen.
// One OpenCV thread: the figure is what one core spends.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include <opencv2/core.hpp>

#include "detection/BuiltInDesign.h"
#include "detection/MarkerImage.h"
#include "platform/Engine.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/headless/HeadlessBackend.h"
#include "platform/sensors/ScriptedGyroscope.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ScreenNames.h"

namespace {

std::vector<OpenCVVelmora::MarkerDesign> Designs() {
    // Four distinct designs, two of grid 4.
    std::vector<OpenCVVelmora::MarkerDesign> designs{OpenCVVelmora::builtInDesign()};
    const char* extra[] = {"1001001101001001101101001", "1100010110000110110110100",
                           "1001011000111010"};
    for (const char* bits : extra) {
        OpenCVVelmora::MarkerDesign d;
        const std::size_t n = std::char_traits<char>::length(bits);
        d.gridSize = n == 16 ? 4 : 5;
        d.data.assign(n, false);
        for (std::size_t i = 0; i < n; ++i) d.data[i] = bits[i] == '1';
        designs.push_back(d);
    }
    return designs;
}

// A synthetic room picture with every design's marker in view.
cv::Mat CameraPicture(const std::vector<OpenCVVelmora::MarkerDesign>& designs, int w, int h) {
    std::vector<cv::Mat> pictures;
    for (const auto& d : designs) pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(d, 24));
    Velmora::SyntheticCamera camera(Velmora::HangInRow(pictures, 0.16f, 1.0f, 0.06f));
    return camera.Render(10, w, h);
}

struct LiveScreen {
    LiveScreen(int w, int h, bool deliver) : camera({{"Bench Camera", false}}) {
        auto content = std::make_shared<VelmoraSample::SceneContent>();
        content->designs = Designs();
        content->requestWidth = w;
        content->requestHeight = h;
        camera.DefaultScript().picture =
            Velmora::FixedPicture(CameraPicture(content->designs, w, h));
        camera.DefaultScript().arrives = Velmora::ArriveEveryFrame();
        engine.emplace(std::make_unique<Velmora::SteppedClock>(1.0 / 30.0),
                       Velmora::EngineServices{&camera, &gyroscope, &renderer});
        VelmoraSample::RegisterScenes(*engine, content);
        engine->LoadScreen(VelmoraSample::ScreenNames::WebCamVelmoraSample);
        for (int i = 0; i < 5; ++i) engine->Step();  // opened, first frames processed
        if (!deliver) camera.DefaultScript().arrives = Velmora::ArriveNever();
    }
    Velmora::ScriptedCamera camera;
    Velmora::ScriptedGyroscope gyroscope;
    Velmora::NullRenderer renderer;
    std::optional<Velmora::Engine> engine;
};

// Each iteration: one engine frame in which the camera delivered a picture.
void BM_LiveScreenCameraFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    LiveScreen screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
    for (auto _ : state) screen.engine->Step();
    state.SetLabel("engine frame with a new camera picture (null renderer)");
}
BENCHMARK(BM_LiveScreenCameraFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

// The same frame without a new picture: the engine and camera overhead to subtract.
void BM_LiveScreenIdleFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    LiveScreen screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    for (auto _ : state) screen.engine->Step();
    state.SetLabel("engine frame without a new picture");
}
BENCHMARK(BM_LiveScreenIdleFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

// The whole frame: camera picture, screen work, GL rendering offscreen with the UI, at 1280x720.
void BM_LiveScreenRenderedFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    LiveScreen screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
    Velmora::HeadlessBackend backend(*screen.engine, 1280, 720);
    backend.RunFrames(3);
    for (auto _ : state) backend.RunFrames(1);
    state.SetLabel("offscreen 1280x720 (Mesa software GL)");
}
BENCHMARK(BM_LiveScreenRenderedFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
