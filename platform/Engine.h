#pragma once
// The engine: owns the current scene, the screen, the clock, the task scheduler, the debug log and
// the input queue, and reaches devices through the services the launcher gives it.
//
// One frame (Step), in this order:
//   1. time: read the clock; devices' BeginFrame (camera capture, gyroscope)
//   2. input: drain the queue; raise onInput for each event; ButtonPressEvent runs the handler
//      of the active button with that label; ResizeEvent sets the screen size; QuitEvent
//      requests quit
//   3. pending screen switch: disable and destroy the old scene's objects, build the new one
//   4. OnCreate of components added to the live scene since, then Start of every active
//      component not yet started
//   5. Update of every active component (hierarchy order)
//   6. tasks: resume every task whose wait is over
//   7. deferred destroys; render (the renderer, if any)
// Component calls, button handlers, input listeners and device BeginFrame calls that throw are
// logged (one entry: Exception in <Component> on "<object>": <message>) and the frame goes on.
// A scene builder that throws leaves an empty scene of that name; the exception leaves Step.
// Destroying the engine disables (OnDisable) and destroys the current scene; services must
// outlive the engine.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CameraCapture.h"
#include "platform/Event.h"
#include "platform/Gyroscope.h"
#include "platform/Input.h"
#include "platform/Log.h"
#include "platform/Renderer.h"
#include "platform/Scene.h"
#include "platform/Screen.h"
#include "platform/Task.h"
#include "platform/TaskScheduler.h"
#include "platform/Time.h"

namespace Velmora {

// Devices and outputs, owned by the launcher (or a test); any may be null.
struct EngineServices {
    CameraCapture* cameraCapture = nullptr;
    Gyroscope* gyroscope = nullptr;
    Renderer* renderer = nullptr;
};

class Engine {
public:
    // Throws std::invalid_argument for a null clock. The engine starts with an empty scene.
    explicit Engine(std::unique_ptr<Clock> clock = std::make_unique<SteppedClock>(),
                    EngineServices services = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Screens: a registry of scene builders by screen name (registering a name again replaces its
    // builder; an empty builder throws std::invalid_argument).
    void RegisterScreen(const std::string& name, SceneBuilder builder);
    bool HasScreen(const std::string& name) const;
    std::vector<std::string> ScreenNames() const;
    // Requests a switch; it completes in the next switch phase (step 3): in the same frame when
    // asked from the input phase (a button handler), otherwise in the next frame; a request made
    // before the first Step is built in the first frame. Of several requests the last wins.
    // Loading the current screen again rebuilds it. Throws std::invalid_argument for an unknown
    // name.
    void LoadScreen(const std::string& name);

    // One frame. Throws std::logic_error when called from inside a frame.
    void Step();
    // Steps until Quit() (or a QuitEvent); `beforeFrame`, when given, runs before each frame (a
    // backend pumps its window events there).
    void RunUntilQuit(const std::function<void()>& beforeFrame = {});
    void Quit() { quitRequested_ = true; }
    bool quitRequested() const { return quitRequested_; }

    void PostInput(InputEvent event);
    Event<const InputEvent&> onInput;

    // Presses the active button with this label now (outside the input phase, for tests); false if
    // there is none.
    bool PressButton(const std::string& label);
    // Labels of the buttons on active objects of the current scene, in hierarchy order.
    std::vector<std::string> ButtonLabels() const;

    Scene& scene() { return *scene_; }
    const Scene& scene() const { return *scene_; }
    Screen& screen() { return screen_; }
    const Screen& screen() const { return screen_; }
    Log& log() { return log_; }
    EngineServices& services() { return services_; }
    TaskScheduler& tasks() { return *tasks_; }

    const FrameTime& frameTime() const { return frameTime_; }
    double time() const { return frameTime_.time; }
    std::int64_t frameCount() const { return frameTime_.frame; }

    // Reports an exception caught from a component call or task: logs it with the names.
    void ReportException(const std::string& objectName, const std::string& componentName,
                         const std::string& what);

private:
    friend class SceneObject;
    friend class Component;
    void QueueCreate(Component& component);
    void ForgetComponent(Component& component);
    // OnCreate of every not yet created component in the subtree, hierarchy order.
    void CreateTree(SceneObject& object);
    // OnDisable of the created components of a subtree that was active in the hierarchy.
    void DisableTree(SceneObject& object);
    // Runs one lifecycle call, isolating the loop from its exceptions.
    void Call(Component& component, void (Component::*call)());

    void BeginDevices();
    void DrainInput();
    void HandleInput(const InputEvent& event);
    void SwitchScreen();
    void CreatePending();
    void StartPending();
    void UpdateActive();
    void DestroyPending();

    std::unique_ptr<Clock> clock_;
    EngineServices services_;
    Screen screen_;
    Log log_;
    std::unique_ptr<TaskScheduler> tasks_;
    std::unique_ptr<Scene> scene_;
    std::map<std::string, SceneBuilder> builders_;
    std::string pendingScreen_;
    bool hasPendingScreen_ = false;
    std::deque<InputEvent> input_;
    std::vector<Component*> pendingCreate_;
    std::vector<Component*> callList_;  // reused every frame, so stepping does not allocate
    FrameTime frameTime_;
    std::int64_t nextFrame_ = 0;
    bool quitRequested_ = false;
    bool stepping_ = false;
};

}  // namespace Velmora
