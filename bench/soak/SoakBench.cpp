// The application's screens run headless for a long time: 100,000 frames on the synthetic camera,
// rendered offscreen, switching to the next of the six screens every 100 frames, with resident
// memory read at the start, after 10,000 frames and at the end. A leak per frame or per screen
// switch shows as growth between the last two. VELMORA_SOAK_FRAMES sets another frame count.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "designs/DesignsFile.h"
#include "detection/BuiltInDesign.h"
#include "detection/MarkerImage.h"
#include "platform/Engine.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/headless/HeadlessBackend.h"
#include "platform/sensors/ScriptedGyroscope.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ScreenNames.h"

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

long soakFrames() {
    const char* text = std::getenv("VELMORA_SOAK_FRAMES");
    const long frames = text ? std::atol(text) : 0;
    return frames > 0 ? frames : 100000;
}

// What the launcher builds by default: the built-in and the bundled designs, the bundled picture.
std::shared_ptr<VelmoraSample::SceneContent> defaultContent() {
    auto content = std::make_shared<VelmoraSample::SceneContent>();
    content->designs = {OpenCVVelmora::builtInDesign()};
    const auto bundled =
        VelmoraDesigns::readDesignsFile(VELMORA_ASSETS_DIR "/designs/default.json");
    content->designs.insert(content->designs.end(), bundled.begin(), bundled.end());
    cv::Mat picture = cv::imread(VELMORA_ASSETS_DIR "/pictures/sample.png", cv::IMREAD_COLOR);
    cv::cvtColor(picture, picture, cv::COLOR_BGR2RGBA);
    content->picture = std::make_shared<Velmora::Texture2D>(picture.cols, picture.rows);
    Velmora::MatToTexture(picture, *content->picture);
    content->licenses = {{"Velmora AR", "The licence text."}};
    return content;
}

void BM_SoakSwitchingScreens(benchmark::State& state) {
    const long frames = soakFrames();
    constexpr long kFramesPerScreen = 100;
    for (auto _ : state) {
        auto content = defaultContent();
        std::vector<cv::Mat> pictures;
        for (const auto& design : content->designs)
            pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(design, 24));
        Velmora::SyntheticCamera camera(Velmora::HangInRow(pictures));
        Velmora::ScriptedGyroscope gyroscope;
        Velmora::Engine engine(std::make_unique<Velmora::SteppedClock>(1.0 / 30.0),
                               Velmora::EngineServices{&camera, &gyroscope, nullptr});
        VelmoraSample::RegisterScenes(engine, content);
        Velmora::HeadlessBackend backend(engine, 640, 480);
        const auto screens = VelmoraSample::ScreenNames::All();
        engine.LoadScreen(screens[0]);
        backend.RunFrames(1);
        state.counters["rss_start_MB"] = residentMegabytes();
        for (long frame = 1; frame < frames; ++frame) {
            if (frame % kFramesPerScreen == 0)
                engine.LoadScreen(screens[(frame / kFramesPerScreen) % screens.size()]);
            backend.RunFrames(1);
            if (frame == 10000) state.counters["rss_10k_MB"] = residentMegabytes();
        }
        state.counters["rss_end_MB"] = residentMegabytes();
        state.counters["frames"] = static_cast<double>(frames);
    }
    state.SetLabel("640x480 offscreen, a screen switch every 100 frames");
}
BENCHMARK(BM_SoakSwitchingScreens)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
