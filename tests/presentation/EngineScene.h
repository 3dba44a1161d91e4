#pragma once
// A headless engine with one scene built by `build`, stepped once so that every component has
// had its creation call. Scene time advances by `step` seconds per frame.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/Engine.h"
#include "platform/Time.h"

namespace VelmoraPresentationTest {

class EngineScene {
public:
    explicit EngineScene(std::function<void(Velmora::Scene&)> build, double step = 0.125)
        : engine(std::make_unique<Velmora::SteppedClock>(step)) {
        engine.RegisterScreen("Test", std::move(build));
        engine.LoadScreen("Test");
        engine.Step();
    }

    Velmora::SceneObject& find(const char* name) {
        Velmora::SceneObject* object = engine.scene().Find(name);
        if (object == nullptr) throw std::logic_error(std::string("no object named ") + name);
        return *object;
    }

    Velmora::Engine engine;
};

}  // namespace VelmoraPresentationTest
