/*
 * Ties a component to its scene object and, through that, to the engine and its task scheduler.
 * The accessors all go through object(), which throws while the component is unattached.
 */
#include "platform/Component.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "platform/TaskScheduler.h"

namespace Velmora {

namespace {

// The demangler allocates its result with malloc, so it is released with free. If it fails, the
// mangled name is returned.
std::string Demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// "VelmoraSample::(anonymous namespace)::Foo<int>" -> "Foo<int>": qualifiers before the template
// arguments go, the arguments stay as they are.
std::string WithoutNamespaces(const std::string& name) {
    // Cutting at the first '<' keeps a "::" inside the arguments from counting: "A::B<C::D>" gives
    // "B<C::D>".
    const std::size_t templateStart = name.find('<');
    const std::string_view head = std::string_view(name).substr(0, templateStart);
    const std::size_t lastColon = head.rfind("::");
    return lastColon == std::string_view::npos ? name : name.substr(lastColon + 2);
}

}  // namespace

// An attached component still reaches its object and engine here, so both must outlive it.
Component::~Component() {
    if (object_) object_->engine().ForgetComponent(*this);
}

std::string Component::TypeName() const {
    return WithoutNamespaces(Demangle(typeid(*this).name()));
}

SceneObject& Component::object() const {
    if (!object_) throw std::logic_error("component is not attached to a scene object");
    return *object_;
}

Transform& Component::transform() const { return object().transform(); }

Engine& Component::engine() const { return object().engine(); }

TaskHandle Component::StartTask(Task task) {
    return engine().tasks().Start(*this, std::move(task));
}

void Component::StopTask(TaskHandle handle) {
    // Unattached components have no scheduler to ask, so this does nothing instead of throwing as
    // StartTask does. Passing this lets tasks of other components be ignored.
    if (object_) engine().tasks().Stop(handle, this);
}

bool Component::IsTaskRunning(TaskHandle handle) const {
    return object_ && engine().tasks().IsRunning(handle, this);
}

}  // namespace Velmora
