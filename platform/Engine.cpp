/*
 * Drives a scene of components frame by frame, with registered builders supplying the scenes.
 * Requests from running code (a screen name, input events, new components, destroys) are only
 * recorded, then carried out at a fixed point of the frame, so the hierarchy is not torn down
 * under the code that asked. The created_ and started_ flags hold each component to one OnCreate
 * and one Start, and Update waits for both. The start and update passes share callList_, a list of
 * raw pointers, so a dying component must leave it through ForgetComponent. Component calls go
 * through Call, which turns an exception into a log entry.
 */
#include "platform/Engine.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/TaskScheduler.h"
#include "platform/Ui.h"

namespace Velmora {

namespace {

// Rethrows the exception being handled to find its type, so call it only inside a catch block;
// with no exception in flight, the bare throw ends the program.
std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Calls `visit(object)` for every object active in the hierarchy, depth first in hierarchy order,
// until it returns true.
template <class Visit>
bool VisitActive(const SceneObject& object, Visit&& visit) {
    // Stopping here skips the whole subtree, so a walk begun at a root needs only activeSelf to
    // visit exactly the objects active in the hierarchy.
    if (!object.activeSelf()) return false;
    if (visit(object)) return true;
    for (const auto& child : object.children()) {
        if (VisitActive(*child, visit)) return true;
    }
    return false;
}

template <class Visit>
bool VisitActive(const Scene& scene, Visit&& visit) {
    for (const auto& root : scene.roots()) {
        if (VisitActive(*root, visit)) return true;
    }
    return false;
}

// Components of active objects, hierarchy order.
void CollectActive(const SceneObject& object, std::vector<Component*>& out) {
    if (!object.activeSelf()) return;
    for (const auto& c : object.components()) out.push_back(c.get());
    for (const auto& child : object.children()) CollectActive(*child, out);
}

}  // namespace

Engine::Engine(std::unique_ptr<Clock> clock, EngineServices services)
    : clock_(std::move(clock)), services_(services) {
    if (!clock_) throw std::invalid_argument("Engine: the clock is null");
    // The scheduler comes before the scene and goes after it, because ForgetComponent uses tasks_
    // for as long as components exist.
    tasks_ = std::make_unique<TaskScheduler>(*this);
    scene_ = std::make_unique<Scene>(*this);
}

Engine::~Engine() {
    // Leave the screen as a switch would (OnDisable, then destruction) while every member the
    // components may reach still exists.
    const auto& roots = scene_->roots_;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (roots[i]->activeSelf()) DisableTree(*roots[i]);
    }
    scene_.reset();
    tasks_.reset();
}

void Engine::RegisterScreen(const std::string& name, SceneBuilder builder) {
    // Refused here because an empty builder would otherwise fail only later, in the middle of a
    // screen switch.
    if (!builder)
        throw std::invalid_argument("RegisterScreen: the builder for \"" + name + "\" is empty");
    builders_[name] = std::move(builder);
}

bool Engine::HasScreen(const std::string& name) const { return builders_.count(name) != 0; }

std::vector<std::string> Engine::ScreenNames() const {
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted, not in order of registration.
    for (const auto& [name, builder] : builders_) names.push_back(name);
    return names;
}

void Engine::LoadScreen(const std::string& name) {
    // Checking now lets SwitchScreen look the name up with at(): entries are replaced but not
    // removed.
    if (!HasScreen(name))
        throw std::invalid_argument("LoadScreen: no screen named \"" + name + "\"");
    pendingScreen_ = name;
    hasPendingScreen_ = true;
}

void Engine::Step() {
    if (stepping_) throw std::logic_error("Engine::Step called from inside a frame");
    stepping_ = true;
    // The destructor clears the flag even when a scene builder's exception leaves Step, so the
    // next Step is not refused.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{stepping_};

    const std::int64_t frame = nextFrame_++;
    const double time = clock_->TimeAtFrame(frame);
    // Must run before frameTime_.time is overwritten. If the clock reads 5.0 at frame 0 and 5.5 at
    // frame 1, the deltas are 0.0 and 0.5.
    frameTime_.deltaTime = frame == 0 ? 0.0 : time - frameTime_.time;
    frameTime_.frame = frame;
    frameTime_.time = time;
    tasks_->BeginFrame(frameTime_);
    BeginDevices();

    DrainInput();
    if (hasPendingScreen_) SwitchScreen();
    CreatePending();
    StartPending();
    UpdateActive();
    tasks_->ResumeDue();
    // Runs before rendering, so objects destroyed during this frame are not drawn.
    DestroyPending();
    if (services_.renderer) services_.renderer->Render(*scene_, screen_);
}

void Engine::RunUntilQuit(const std::function<void()>& beforeFrame) {
    while (!quitRequested_) {
        if (beforeFrame) beforeFrame();
        // beforeFrame may call Quit, and then no further frame runs. A QuitEvent it posts still
        // needs the next Step to drain it, and that frame runs to its end.
        if (quitRequested_) break;
        Step();
    }
}

void Engine::PostInput(InputEvent event) { input_.push_back(std::move(event)); }

bool Engine::PressButton(const std::string& label) {
    const SceneObject* owner = nullptr;
    std::function<void()> handler;
    // The walk only finds the first match in hierarchy order; the handler runs after it has ended,
    // since it may change the hierarchy being walked.
    VisitActive(*scene_, [&](const SceneObject& object) {
        for (const auto& c : object.components()) {
            const auto* panel = dynamic_cast<const ButtonPanel*>(c.get());
            if (!panel) continue;
            for (const Button& button : panel->buttons) {
                if (button.label != label) continue;
                owner = &object;
                // A copy: the handler may rebuild the panel's buttons while it runs.
                handler = button.onClick;
                return true;
            }
        }
        return false;
    });
    // From here the result is true, even if the button has no handler or its handler throws.
    if (!owner) return false;
    if (handler) {
        // Copied first, because the handler may do away with the owner and the name is needed for
        // the report.
        const std::string objectName = owner->name();
        try {
            handler();
        } catch (...) {
            ReportException(objectName, "ButtonPanel", CurrentExceptionMessage());
        }
    }
    return true;
}

std::vector<std::string> Engine::ButtonLabels() const {
    std::vector<std::string> labels;
    VisitActive(*scene_, [&](const SceneObject& object) {
        for (const auto& c : object.components()) {
            if (const auto* panel = dynamic_cast<const ButtonPanel*>(c.get())) {
                for (const Button& button : panel->buttons) labels.push_back(button.label);
            }
        }
        // Returning false keeps the walk going through all active objects.
        return false;
    });
    return labels;
}

void Engine::ReportException(const std::string& objectName, const std::string& componentName,
                             const std::string& what) {
    log_.Write("Exception in " + componentName + " on \"" + objectName + "\": " + what);
}

void Engine::QueueCreate(Component& component) { pendingCreate_.push_back(&component); }

// Drops every raw pointer the engine holds to the component and stops its tasks; an entry left
// behind would dangle in a later pass.
void Engine::ForgetComponent(Component& component) {
    std::erase(pendingCreate_, &component);
    std::erase(callList_, &component);
    tasks_->StopOwnedBy(component);
}

// Does not look at activeSelf: inactive objects get OnCreate too, while their Start waits until
// they are active.
void Engine::CreateTree(SceneObject& object) {
    // By index: OnCreate may add components and children (clones, pools) while this runs.
    for (std::size_t i = 0; i < object.components_.size(); ++i) {
        Component& c = *object.components_[i];
        if (c.created_) continue;
        // Set before the call, so an OnCreate that throws is not run again.
        c.created_ = true;
        Call(c, &Component::OnCreate);
    }
    for (std::size_t i = 0; i < object.children_.size(); ++i) CreateTree(*object.children_[i]);
}

// The caller checks that the object itself is active; only the children are checked here.
void Engine::DisableTree(SceneObject& object) {
    for (std::size_t i = 0; i < object.components_.size(); ++i) {
        Component& c = *object.components_[i];
        // A component that never had OnCreate gets no OnDisable.
        if (c.created_) Call(c, &Component::OnDisable);
    }
    for (std::size_t i = 0; i < object.children_.size(); ++i) {
        SceneObject& child = *object.children_[i];
        if (child.activeSelf()) DisableTree(child);
    }
}

// The component must outlive the call, since the catch block reads its object and type name.
void Engine::Call(Component& component, void (Component::*call)()) {
    try {
        (component.*call)();
    } catch (...) {
        const std::string objectName = component.object_ ? component.object_->name() : "?";
        ReportException(objectName, component.TypeName(), CurrentExceptionMessage());
    }
}

// Each device has its own try block, so a failing camera does not keep the gyroscope from its
// update.
void Engine::BeginDevices() {
    if (services_.cameraCapture) {
        try {
            services_.cameraCapture->BeginFrame(frameTime_);
        } catch (...) {
            log_.Write("Exception in camera capture: " + CurrentExceptionMessage());
        }
    }
    if (services_.gyroscope) {
        try {
            services_.gyroscope->BeginFrame(frameTime_);
        } catch (...) {
            log_.Write("Exception in gyroscope: " + CurrentExceptionMessage());
        }
    }
}

void Engine::DrainInput() {
    // Only what was queued before this frame: events posted by handlers wait for the next one.
    for (std::size_t count = input_.size(); count > 0 && !input_.empty(); --count) {
        InputEvent event = std::move(input_.front());
        input_.pop_front();
        HandleInput(event);
    }
}

void Engine::HandleInput(const InputEvent& event) {
    try {
        // Listeners run before the built-in action. One that throws keeps the later listeners from
        // this event, but the action below still happens.
        onInput.Invoke(event);
    } catch (...) {
        log_.Write("Exception in input listener: " + CurrentExceptionMessage());
    }
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ButtonPressEvent>) {
                if (!PressButton(e.label))
                    log_.Write("No active button labelled \"" + e.label + "\"");
            } else if constexpr (std::is_same_v<E, ResizeEvent>) {
                // Both sides must be positive: a resize to 0 x 600 is logged and the old size
                // stays.
                if (e.width > 0 && e.height > 0) {
                    screen_.width = e.width;
                    screen_.height = e.height;
                } else {
                    log_.Write("Ignored a resize to " + std::to_string(e.width) + " x " +
                               std::to_string(e.height) + " pixels");
                }
            } else if constexpr (std::is_same_v<E, QuitEvent>) {
                quitRequested_ = true;
            }
        },
        event);
}

void Engine::SwitchScreen() {
    // The name is copied and the flag cleared before any component or builder code runs, so a
    // LoadScreen made during the switch stays pending for the next frame.
    const std::string name = pendingScreen_;
    hasPendingScreen_ = false;

    const auto& roots = scene_->roots_;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (roots[i]->activeSelf()) DisableTree(*roots[i]);
    }
    // Reset separately, because a plain assignment would construct the new scene while the old one
    // still exists. The roots reference is dead from here on.
    scene_.reset();
    scene_ = std::make_unique<Scene>(*this, name);

    // A copy: the builder may register screens while it runs.
    const SceneBuilder builder = builders_.at(name);
    try {
        builder(*scene_);
    } catch (...) {
        log_.Write("Building screen \"" + name + "\" failed: " + CurrentExceptionMessage());
        // Discards whatever the builder had added before it failed. The request is already
        // cleared, so the next frame does not retry it.
        scene_.reset();
        scene_ = std::make_unique<Scene>(*this, name);
        throw;
    }
    // OnCreate waits until the builder is done, so it sees the complete hierarchy. Rereading the
    // size also covers roots added by OnCreate.
    for (std::size_t i = 0; i < scene_->roots_.size(); ++i) CreateTree(*scene_->roots_[i]);
}

void Engine::CreatePending() {
    // Components queued by an OnCreate land at the end of this list and are handled in the same
    // pass; those CreateTree has already done are skipped.
    for (std::size_t i = 0; i < pendingCreate_.size(); ++i) {
        Component& c = *pendingCreate_[i];
        if (c.created_) continue;
        c.created_ = true;
        Call(c, &Component::OnCreate);
    }
    pendingCreate_.clear();
}

void Engine::StartPending() {
    callList_.clear();
    for (const auto& root : scene_->roots_) CollectActive(*root, callList_);
    // By index: a component destroyed meanwhile removes itself from the list.
    for (std::size_t i = 0; i < callList_.size(); ++i) {
        Component& c = *callList_[i];
        // Activity is checked again because an earlier Start may have deactivated this object
        // since the list was collected.
        if (!c.created_ || c.started_ || !c.object_->activeInHierarchy()) continue;
        // Set before the call, so a component whose Start throws is not started again but still
        // gets Update.
        c.started_ = true;
        Call(c, &Component::Start);
    }
}

void Engine::UpdateActive() {
    callList_.clear();
    // Collected afresh, since Start calls may have changed the hierarchy.
    for (const auto& root : scene_->roots_) CollectActive(*root, callList_);
    for (std::size_t i = 0; i < callList_.size(); ++i) {
        Component& c = *callList_[i];
        // Activated after the start pass: Start (and then Update) come next frame.
        if (!c.started_ || !c.object_->activeInHierarchy()) continue;
        Call(c, &Component::Update);
    }
    // Leaves no raw pointers behind between frames, while the vector keeps its capacity.
    callList_.clear();
}

void Engine::DestroyPending() {
    auto& pending = scene_->pendingDestroy_;
    while (!pending.empty()) {
        SceneObject* object = pending.front();
        // OnDisable may queue more destroys; they are handled in this loop too.
        if (object->activeInHierarchy()) DisableTree(*object);
        // Erased after OnDisable, which may queue the same object again; all its entries go at
        // once, so it is destroyed a single time.
        std::erase(pending, object);
        std::unique_ptr<SceneObject> owned = object->Detach();
        owned.reset();
    }
}

}  // namespace Velmora
