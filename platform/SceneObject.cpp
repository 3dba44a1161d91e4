/*
 * Keeps the object tree consistent while objects are created, moved, cloned and destroyed. The
 * owning pointer sits in the parent's children_ or the scene's roots_, and parent_ is a plain back
 * pointer that has to change together with it. Detach and AttachTo move ownership between those
 * lists; SetParent combines them, while Clone attaches a tree built by CopyTree. The engine is
 * told afterwards which components to disable or create.
 */
#include "platform/SceneObject.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Engine.h"
#include "platform/Scene.h"
#include "platform/TaskScheduler.h"

namespace Velmora {

SceneObject::SceneObject(Scene& scene, std::string name)
    : scene_(&scene), name_(std::move(name)), transform_(*this) {}

SceneObject::~SceneObject() {
    // Tasks first: a coroutine frame may still refer to its component or to siblings.
    Engine& engine = scene_->engine();
    for (const auto& component : components_) engine.tasks().StopOwnedBy(*component);
    // An object can die while still queued, for instance along with its parent; this keeps a
    // dangling pointer out of the scene's queue.
    std::erase(scene_->pendingDestroy_, this);
    // Cleared by hand to fix the order: components_ is declared last, so implicit destruction
    // would end this object's components before its children.
    children_.clear();
    components_.clear();
}

bool SceneObject::activeInHierarchy() const {
    for (const SceneObject* o = this; o; o = o->parent_) {
        if (!o->activeSelf_) return false;
    }
    return true;
}

void SceneObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    // Compares the effective state before and after. Under an inactive parent, clearing the own
    // flag changes nothing effective, so DisableTree is not called.
    const bool wasActive = activeInHierarchy();
    activeSelf_ = active;
    if (wasActive && !activeInHierarchy()) engine().DisableTree(*this);
}

SceneObject& SceneObject::CreateChild(std::string name) {
    children_.push_back(std::make_unique<SceneObject>(*scene_, std::move(name)));
    SceneObject& child = *children_.back();
    child.parent_ = this;
    return child;
}

void SceneObject::SetParent(SceneObject* newParent) {
    if (newParent == parent_) return;
    if (newParent) {
        if (newParent->scene_ != scene_) {
            throw std::invalid_argument("SetParent: \"" + newParent->name_ +
                                        "\" belongs to another scene than \"" + name_ + "\"");
        }
        // A cycle would make the walks along parent_ endless. IsInSubtreeOf counts the object
        // itself, so passing this object as its own parent throws too, before anything has moved.
        if (newParent->IsInSubtreeOf(*this)) {
            throw std::invalid_argument("SetParent: \"" + newParent->name_ + "\" lies inside \"" +
                                        name_ + "\"; an object cannot become its own descendant");
        }
    }
    const bool wasActive = activeInHierarchy();
    AttachTo(newParent, Detach());
    if (wasActive && !activeInHierarchy()) engine().DisableTree(*this);
}

SceneObject& SceneObject::Clone(SceneObject* parent) const {
    if (parent && parent->scene_ != scene_) {
        throw std::invalid_argument("Clone: parent \"" + parent->name_ +
                                    "\" belongs to another scene than \"" + name_ + "\"");
    }
    // Copy first, attach after: cloning an object into its own subtree must not copy the copy.
    std::unique_ptr<SceneObject> copy = CopyTree();
    SceneObject& ref = *copy;
    // The reference was taken earlier because the move leaves `copy` null. Attaching comes before
    // CreateTree, so creation already finds the copy in its final place.
    ref.AttachTo(parent, std::move(copy));
    engine().CreateTree(ref);
    return ref;
}

Engine& SceneObject::engine() const { return scene_->engine(); }

void SceneObject::Attach(std::unique_ptr<Component> component) {
    component->object_ = this;
    components_.push_back(std::move(component));
    engine().QueueCreate(*components_.back());
}

std::unique_ptr<SceneObject> SceneObject::CopyTree() const {
    auto copy = std::make_unique<SceneObject>(*scene_, name_);
    copy->activeSelf_ = activeSelf_;
    // The constructor bound transform_ to the new object; copying just the three local values
    // leaves that binding alone.
    copy->transform_.localPosition = transform_.localPosition;
    copy->transform_.localRotation = transform_.localRotation;
    copy->transform_.localScale = transform_.localScale;
    copy->components_.reserve(components_.size());
    for (const auto& component : components_) {
        std::unique_ptr<Component> c = component->Clone();
        // Points the copy at its new object and marks it neither created nor started, whatever
        // Component::Clone carried over.
        c->object_ = copy.get();
        c->created_ = false;
        c->started_ = false;
        copy->components_.push_back(std::move(c));
    }
    copy->children_.reserve(children_.size());
    for (const auto& child : children_) {
        copy->children_.push_back(child->CopyTree());
        copy->children_.back()->parent_ = copy.get();
    }
    return copy;
}

std::unique_ptr<SceneObject> SceneObject::Detach() {
    auto& siblings = parent_ ? parent_->children_ : scene_->roots_;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [this](const auto& o) { return o.get() == this; });
    if (it == siblings.end())
        throw std::logic_error("scene object \"" + name_ + "\" is not in its scene");
    // Ownership is moved out before the erase, which would otherwise destroy this object while its
    // own method runs.
    std::unique_ptr<SceneObject> self = std::move(*it);
    siblings.erase(it);
    parent_ = nullptr;
    return self;
}

void SceneObject::AttachTo(SceneObject* parent, std::unique_ptr<SceneObject> self) {
    parent_ = parent;
    auto& siblings = parent ? parent->children_ : scene_->roots_;
    siblings.push_back(std::move(self));
}

bool SceneObject::IsInSubtreeOf(const SceneObject& ancestor) const {
    for (const SceneObject* o = this; o; o = o->parent_) {
        if (o == &ancestor) return true;
    }
    return false;
}

}  // namespace Velmora
