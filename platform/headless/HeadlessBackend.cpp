/*
 * Runs an engine without a window by standing in as its renderer. The constructor sets the screen
 * size and installs renderer_ in the engine's services, with the UI drawn through the renderer's
 * overlay callback. RunFrames then posts scripted presses and steps the engine, and Screenshot
 * reads back the result. Both make context_ current first, as does the destructor, since another
 * backend may have used the thread in between.
 */
#include "platform/headless/HeadlessBackend.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/gl/PngFile.h"

namespace Velmora {
namespace {

// Checked before the context is made, so a bad size costs nothing.
Engine& CheckSize(Engine& engine, int width, int height) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("headless screen size must be positive, got " +
                                    std::to_string(width) + " x " + std::to_string(height));
    }
    return engine;
}

std::string JoinLabels(const std::vector<std::string>& labels) {
    if (labels.empty()) return "none";
    std::string out;
    for (const std::string& label : labels) {
        if (!out.empty()) out += ", ";
        out += "'" + label + "'";
    }
    return out;
}

}  // namespace

// engine_ is declared before context_, so the size check runs first; the context is then current
// while renderer_ and ui_ are built.
HeadlessBackend::HeadlessBackend(Engine& engine, int width, int height)
    : engine_(CheckSize(engine, width, height)), ui_(engine) {
    engine_.screen().width = width;
    engine_.screen().height = height;
    renderer_.overlay = [this](const Scene& scene, const Screen& screen) {
        ui_.Draw(scene, screen);
    };
    previousRenderer_ = engine_.services().renderer;
    engine_.services().renderer = &renderer_;
}

HeadlessBackend::~HeadlessBackend() {
    context_.MakeCurrent();  // the renderer and UI free their GL objects in this context
    // A renderer that someone else installed in the meantime is left in place.
    if (engine_.services().renderer == &renderer_) engine_.services().renderer = previousRenderer_;
}

void HeadlessBackend::RunFrames(int count, const std::vector<ScriptedPress>& presses) {
    if (count < 0) {
        throw std::invalid_argument("frame count must not be negative, got " +
                                    std::to_string(count));
    }
    // The whole script is checked before the first step: with count 3, frames 0 to 2 are accepted,
    // and with count 0 no press is.
    for (const ScriptedPress& press : presses) {
        if (press.frame < 0 || press.frame >= count) {
            throw std::invalid_argument("press '" + press.label + "' at frame " +
                                        std::to_string(press.frame) + " is outside the run's " +
                                        std::to_string(count) + " frames (0 to " +
                                        std::to_string(count - 1) + ")");
        }
    }
    context_.MakeCurrent();
    // A quit ends the run early, and presses scheduled for later frames are then dropped without
    // an error.
    for (int frame = 0; frame < count && !engine_.quitRequested(); ++frame) {
        for (const ScriptedPress& press : presses) {
            if (press.frame != frame) continue;
            // Only what a person could press: the buttons of the frame on screen.
            const std::vector<std::string> labels = engine_.ButtonLabels();
            if (std::find(labels.begin(), labels.end(), press.label) == labels.end()) {
                throw std::runtime_error("no button '" + press.label + "' to press at frame " +
                                         std::to_string(frame) +
                                         "; buttons on screen: " + JoinLabels(labels));
            }
            engine_.PostInput(ButtonPressEvent{press.label});
        }
        engine_.Step();
    }
}

cv::Mat HeadlessBackend::Screenshot() const {
    context_.MakeCurrent();
    return renderer_.ReadPixels();
}

void HeadlessBackend::SaveScreenshot(const std::string& path) const {
    WritePng(Screenshot(), path);
}

}  // namespace Velmora
