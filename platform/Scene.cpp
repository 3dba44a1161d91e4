/*
 * Owns a scene's root objects, looks objects up by name and queues them for destruction. Destroy
 * only records a pointer in pendingDestroy_; the object's own destructor takes that pointer out
 * again, so the queue never outlives what it points to.
 */
#include "platform/Scene.h"

#include <algorithm>
#include <stdexcept>

namespace Velmora {

namespace {
// Tests the object before its children, so a parent wins over a descendant of the same name. The
// const_cast lets the const Find hand out a mutable object.
SceneObject* FindIn(const SceneObject& object, const std::string& name) {
    if (object.name() == name) return const_cast<SceneObject*>(&object);
    for (const auto& child : object.children()) {
        if (SceneObject* found = FindIn(*child, name)) return found;
    }
    return nullptr;
}
}  // namespace

Scene::Scene(Engine& engine, std::string name) : engine_(&engine), name_(std::move(name)) {}

Scene::~Scene() {
    // Objects first, while pendingDestroy_ (which their destructors update) still exists.
    while (!roots_.empty()) roots_.pop_back();
}

SceneObject& Scene::CreateObject(std::string name) {
    roots_.push_back(std::make_unique<SceneObject>(*this, std::move(name)));
    return *roots_.back();
}

SceneObject* Scene::Find(const std::string& name) const {
    for (const auto& root : roots_) {
        if (SceneObject* found = FindIn(*root, name)) return found;
    }
    return nullptr;
}

void Scene::Destroy(SceneObject& object) {
    if (&object.scene() != this) {
        throw std::invalid_argument("Destroy: \"" + object.name() + "\" belongs to another scene");
    }
    if (std::find(pendingDestroy_.begin(), pendingDestroy_.end(), &object) ==
        pendingDestroy_.end()) {
        pendingDestroy_.push_back(&object);
    }
}

}  // namespace Velmora
