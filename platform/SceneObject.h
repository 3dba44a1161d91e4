#pragma once
// A scene object: a name, an own active flag, a transform, children and components.
// Objects belong to their Scene (roots) or to their parent (children); components to their object.
// Pointers and references to objects and components stay valid until the object is destroyed
// (Scene::Destroy, or the scene being replaced by a screen switch).
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Component.h"
#include "platform/Transform.h"

namespace Velmora {

class Scene;
class Engine;

class SceneObject {
public:
    SceneObject(Scene& scene, std::string name);
    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // Own flag, and the effective one (own flag of this object and of every ancestor).
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const;
    // Changes the own flag; components of objects that stop being active in the hierarchy get
    // OnDisable (this object's first, then its children's, depth first).
    void SetActive(bool active);

    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }

    SceneObject* parent() const { return parent_; }
    const std::vector<std::unique_ptr<SceneObject>>& children() const { return children_; }
    // Creates a child object (active, identity transform).
    SceneObject& CreateChild(std::string name);
    // Moves this object under `newParent` (nullptr: to the scene's roots), keeping its local
    // values. Components that stop being active in the hierarchy get OnDisable. Throws
    // std::invalid_argument for a parent in another scene or inside this object's own subtree.
    void SetParent(SceneObject* newParent);

    template <class T, class... Args>
    T& AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *component;
        Attach(std::move(component));
        return ref;
    }
    // The first component of type T (or derived from T), or nullptr.
    template <class T>
    T* GetComponent() const {
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        }
        return nullptr;
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    // Deep copy: this object with its children and components (each via Component::Clone),
    // own active flags and local transforms, placed under `parent` (nullptr: a scene root).
    // The copies' components get OnCreate before this returns. Throws std::invalid_argument for a
    // parent in another scene.
    SceneObject& Clone(SceneObject* parent) const;

    Scene& scene() const { return *scene_; }
    Engine& engine() const;

private:
    friend class Scene;
    friend class Engine;
    void Attach(std::unique_ptr<Component> component);
    // Copies this subtree, unattached to any parent, with components not yet created.
    std::unique_ptr<SceneObject> CopyTree() const;
    // Takes this object out of its parent's children (or the scene's roots).
    std::unique_ptr<SceneObject> Detach();
    void AttachTo(SceneObject* parent, std::unique_ptr<SceneObject> self);
    bool IsInSubtreeOf(const SceneObject& ancestor) const;

    Scene* scene_;
    std::string name_;
    bool activeSelf_ = true;
    SceneObject* parent_ = nullptr;
    Transform transform_;
    std::vector<std::unique_ptr<SceneObject>> children_;
    std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace Velmora
