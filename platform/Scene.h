#pragma once
// The objects of the current screen. A screen's scene is built by a SceneBuilder registered with
// the engine under the screen's name; loading another screen replaces the whole scene.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SceneObject.h"

namespace Velmora {

class Engine;

class Scene {
public:
    explicit Scene(Engine& engine, std::string name = {});
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return name_; }

    // Creates a root object (active, identity transform).
    SceneObject& CreateObject(std::string name);
    const std::vector<std::unique_ptr<SceneObject>>& roots() const { return roots_; }

    // First object with this name, depth first in hierarchy order, or nullptr.
    SceneObject* Find(const std::string& name) const;
    // Every component of type T on every object (active or not), in hierarchy order.
    template <class T>
    std::vector<T*> FindComponents() const;

    // Destroys the object and its children at the end of the current frame (OnDisable first when
    // active). Tasks owned by their components end. Destroying an object twice in a frame is
    // harmless; an object of another scene throws std::invalid_argument.
    void Destroy(SceneObject& object);

    Engine& engine() const { return *engine_; }

private:
    friend class SceneObject;
    friend class Engine;

    Engine* engine_;
    std::string name_;
    std::vector<std::unique_ptr<SceneObject>> roots_;
    std::vector<SceneObject*> pendingDestroy_;
};

using SceneBuilder = std::function<void(Scene& scene)>;

namespace detail {
template <class T>
void CollectComponents(const SceneObject& object, std::vector<T*>& out) {
    for (const auto& c : object.components()) {
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    }
    for (const auto& child : object.children()) CollectComponents(*child, out);
}
}  // namespace detail

template <class T>
std::vector<T*> Scene::FindComponents() const {
    std::vector<T*> out;
    for (const auto& root : roots_) detail::CollectComponents(*root, out);
    return out;
}

}  // namespace Velmora
