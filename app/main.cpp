// velmora: the application. Picks the backends from the command line, registers the screens and
// runs the frame loop in a window or offscreen.
#include <algorithm>
#include <iostream>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string_view>

#include "app/Content.h"
#include "app/Devices.h"
#include "app/LaunchOptions.h"
#include "platform/Engine.h"
#include "platform/headless/HeadlessBackend.h"
#include "platform/sdl/SdlBackend.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ScreenNames.h"

namespace {

using VelmoraApp::UsageError;

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr double kHeadlessStep = 1.0 / 30.0;

// Prints every log entry as written; a matrix entry already ends with its own line feed.
void LogToStdout(Velmora::Engine& engine) {
    engine.log().AddSink([](std::string_view entry) {
        std::cout << entry;
        if (entry.empty() || entry.back() != '\n') std::cout << '\n';
        std::cout.flush();
    });
}

Velmora::ScreenOrientation OrientationFor(const VelmoraApp::LaunchOptions& options, int width,
                                          int height) {
    if (options.orientation) return *options.orientation;
    return width >= height ? Velmora::ScreenOrientation::LandscapeLeft
                           : Velmora::ScreenOrientation::Portrait;
}

bool IsLiveScreen(const std::string& screen) {
    return screen == VelmoraSample::ScreenNames::WebCamVelmoraSample ||
           screen == VelmoraSample::ScreenNames::GyroSensorVelmoraSample;
}

// Before every frame. The synthetic camera films from the virtual device on the gyro screen, so
// turning the device turns the picture; elsewhere it sways along its default path. The first live
// screen logs which camera the launcher chose and why.
class BeforeFrame {
public:
    explicit BeforeFrame(const VelmoraApp::Devices& devices) : devices_(devices) {}

    void operator()(Velmora::Engine& engine) {
        const std::string& screen = engine.scene().name();
        if (devices_.synthetic != nullptr) {
            devices_.synthetic->followDevice =
                screen == VelmoraSample::ScreenNames::GyroSensorVelmoraSample;
        }
        if (!cameraLogged_ && IsLiveScreen(screen)) {
            engine.log().Write(devices_.cameraChoice);
            cameraLogged_ = true;
        }
    }

private:
    const VelmoraApp::Devices& devices_;
    bool cameraLogged_ = false;
};

// The live screens need three frames to show their first picture with its objects: one to open
// the camera, one for its first picture, one to process the next. The marker display fits its
// marker to the button bar the first frame drew.
int DefaultHeadlessFrames(const std::string& screen) {
    if (IsLiveScreen(screen)) return 3;
    return screen == VelmoraSample::ScreenNames::ShowARMarker ? 2 : 1;
}

// A scripted press needs its button on screen when its frame starts.
void CheckButtonOnScreen(const Velmora::Engine& engine, const Velmora::ScriptedPress& press) {
    const auto labels = engine.ButtonLabels();
    if (std::find(labels.begin(), labels.end(), press.label) != labels.end()) return;
    std::string onScreen;
    for (const auto& label : labels) onScreen += (onScreen.empty() ? "'" : ", '") + label + "'";
    throw UsageError("--press " + press.label + "@" + std::to_string(press.frame) +
                     ": no such button on screen at that frame (buttons: " +
                     (onScreen.empty() ? "none" : onScreen) + ")");
}

int Run(const VelmoraApp::LaunchOptions& options) {
    // Without a display SDL would run an offscreen window nobody sees, as fast as it can.
    if (!options.headless) {
        if (const std::string problem = Velmora::SdlDisplayProblem(); !problem.empty()) {
            throw UsageError(problem + ": run with --headless to render offscreen");
        }
    }
    auto content = VelmoraApp::BuildSceneContent(options);
    const bool windowed = !options.headless;
    VelmoraApp::Devices devices = VelmoraApp::CreateDevices(options, content->designs, windowed);
    content->requestDeviceName = devices.requestDeviceName;

    const int width = options.width.value_or(kDefaultWidth);
    const int height = options.height.value_or(kDefaultHeight);

    std::unique_ptr<Velmora::Clock> clock;
    if (options.headless) {
        clock = std::make_unique<Velmora::SteppedClock>(kHeadlessStep);
    } else {
        clock = std::make_unique<Velmora::RealClock>();
    }
    Velmora::EngineServices services;
    services.cameraCapture = devices.camera.get();
    services.gyroscope = devices.gyroscope.get();
    Velmora::Engine engine(std::move(clock), services);
    LogToStdout(engine);
    *devices.log = [&engine](const std::string& line) { engine.log().Write(line); };

    VelmoraSample::RegisterScenes(engine, content);
    if (!engine.HasScreen(options.screen)) {
        throw UsageError("--screen: unknown screen '" + options.screen + "'");
    }
    if (devices.simulatedGyroscope != nullptr) {
        Velmora::ConnectToInput(engine, *devices.simulatedGyroscope);
    }
    engine.LoadScreen(options.screen);

    BeforeFrame beforeFrame(devices);
    if (options.headless) {
        const int frames =
            options.framesGiven ? options.frames : DefaultHeadlessFrames(options.screen);
        Velmora::HeadlessBackend backend(engine, width, height);
        engine.screen().orientation = OrientationFor(options, width, height);
        devices.virtualDevice->orientation = engine.screen().orientation;
        for (const auto& press : options.presses) {
            if (press.frame >= frames) {
                throw UsageError("--press " + press.label + "@" + std::to_string(press.frame) +
                                 ": the run has only " + std::to_string(frames) + " frames");
            }
        }
        for (int frame = 0; frame < frames && !engine.quitRequested(); ++frame) {
            std::vector<Velmora::ScriptedPress> now;
            for (const auto& press : options.presses) {
                if (press.frame != frame) continue;
                CheckButtonOnScreen(engine, press);
                now.push_back({press.label, 0});
            }
            beforeFrame(engine);
            backend.RunFrames(1, now);
        }
        if (options.screenshot) backend.SaveScreenshot(*options.screenshot);
        return 0;
    }

    Velmora::SdlBackend backend(engine, width, height, "Velmora AR");
    backend.maxFramesPerSecond = options.fps;
    std::cerr << "velmora: " << devices.description << '\n';
    if (options.orientation) engine.screen().orientation = *options.orientation;
    devices.virtualDevice->orientation = engine.screen().orientation;
    const int frames = options.framesGiven ? options.frames : -1;
    for (int frame = 0; (frames < 0 || frame < frames) && !engine.quitRequested(); ++frame) {
        beforeFrame(engine);
        devices.virtualDevice->orientation = engine.screen().orientation;
        backend.RunFrames(1);
    }
    if (options.screenshot) backend.SaveScreenshot(*options.screenshot);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own messages name the problem; OpenCV's warnings would only repeat them.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        const VelmoraApp::LaunchOptions options = VelmoraApp::ParseLaunchOptions(argc, argv);
        if (options.help) {
            std::cout << options.helpText;
            return 0;
        }
        return Run(options);
    } catch (const UsageError& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return 1;
    }
}
