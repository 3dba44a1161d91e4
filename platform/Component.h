#pragma once
// Components: behaviour attached to scene objects. The engine calls, for every component:
//   OnCreate()  once, when its object is created: for a scene, after the scene builder returns
//               (in hierarchy order, components in the order added); for a clone, when Clone()
//               returns; for a component added to a live scene, at the start of the next frame.
//               Called whether or not the object is active.
//   Start()     once, before the component's first Update, in the first frame in which its object
//               is active in the hierarchy.
//   Update()    every frame while its object is active in the hierarchy (hierarchy order).
//   OnDisable() when its object stops being active in the hierarchy (SetActive(false) on it or an
//               ancestor, SetParent under an inactive parent) and when it is destroyed while
//               active, including by a screen switch or the engine's destruction. Only components
//               whose OnCreate has run get it.
// An exception escaping any of these is caught by the engine, logged with the object's and the
// component's name, and the frame goes on.
//
// Every concrete component derives from ComponentOf<Self>, which supplies Clone() from the copy
// constructor. A copy starts unattached and not started; tasks are not copied. References that a
// component holds to other objects are copied as they are (not remapped into the clone).
#include <memory>
#include <string>

#include "platform/Task.h"

namespace Velmora {

class SceneObject;
class Transform;
class Engine;

class Component {
public:
    Component() = default;
    Component(const Component&) : Component() {}
    Component& operator=(const Component&) = delete;
    virtual ~Component();

    virtual void OnCreate() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnDisable() {}

    virtual std::unique_ptr<Component> Clone() const = 0;

    // The component's type name for logs (demangled, without namespaces).
    std::string TypeName() const;

    // The object this component is attached to; throws std::logic_error before AddComponent.
    SceneObject& object() const;
    Transform& transform() const;
    Engine& engine() const;
    bool attached() const { return object_ != nullptr; }

    // Starts a frame-stepped task owned by this component: it runs at once up to its first wait.
    // Throws std::logic_error when the component is not attached, std::invalid_argument for an
    // empty task.
    TaskHandle StartTask(Task task);
    // Stops a task of this component; a finished or unknown handle, or one of another component
    // (say, copied into a clone), is ignored.
    void StopTask(TaskHandle handle);
    bool IsTaskRunning(TaskHandle handle) const;

private:
    friend class SceneObject;
    friend class Engine;
    SceneObject* object_ = nullptr;
    bool created_ = false;
    bool started_ = false;
};

template <class Self>
class ComponentOf : public Component {
public:
    std::unique_ptr<Component> Clone() const override {
        return std::make_unique<Self>(static_cast<const Self&>(*this));
    }
};

}  // namespace Velmora
