/*
 * Keeps a pool of objects for one marker design and computes the id that detected markers are
 * matched against. OnCreate fills the pool and hides it; after that the active flag of each
 * instance is the only record of whether it is in use. A frame therefore hides all instances, then
 * takes a free one per marker and shows it before asking for the next.
 */
#include "presentation/MarkerSettings.h"

#include <stdexcept>
#include <string>

#include "detection/MarkerGrid.h"

namespace OpenCVVelmora {

namespace {

std::string ownerName(const Velmora::Component& component) {
    return "MarkerSettings on '" + component.object().name() + "'";
}

}  // namespace

void MarkerSettings::OnCreate() {
    if (ARObject == nullptr) {
        throw std::logic_error(ownerName(*this) + ": no ARObject template is set");
    }
    // Copying a template that holds this component would build a pool inside every copy, without
    // end.
    for (const Velmora::SceneObject* o = &object(); o != nullptr; o = o->parent()) {
        if (o == ARObject) {
            throw std::logic_error(ownerName(*this) + ": the ARObject template '" +
                                   ARObject->name() + "' contains these settings");
        }
    }
    // A count of 3 gives the template and two copies; 0, or any count with the keep-visible flag
    // set, gives the template alone.
    if (shouldNotSetToInactivePerFrame || displayableMaxCount <= 0) {
        displayableMaxCount = 1;
    }

    ARObjectDuplicates.clear();
    ARObjectDuplicates.push_back(ARObject);
    for (std::int32_t i = 1; i < displayableMaxCount; ++i) {
        ARObjectDuplicates.push_back(&ARObject->Clone(&object()));
    }
    // Every instance starts hidden, the single kept-visible one included; screens show what
    // they place.
    for (Velmora::SceneObject* instance : ARObjectDuplicates) {
        instance->SetActive(false);
    }
}

const MarkerDesign& MarkerSettings::getMarkerDesign() const {
    if (!markerDesign) {
        throw std::logic_error("MarkerSettings: no markerDesign is set");
    }
    return *markerDesign;
}

std::int32_t MarkerSettings::getMarkerId() const {
    const MarkerDesign& design = getMarkerDesign();
    const int n = design.gridSize;
    // An empty grid has id 0 whatever its data holds, and the size check below is skipped.
    if (n <= 0) return 0;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // Reading the id needs n * n cells, so a grid of 4 needs 16; surplus cells are accepted.
    if (design.data.size() < cells) {
        throw std::invalid_argument("MarkerSettings: markerDesign of gridSize " +
                                    std::to_string(n) + " needs " + std::to_string(cells) +
                                    " cells but data holds " + std::to_string(design.data.size()));
    }
    return designId(design);
}

Velmora::SceneObject* MarkerSettings::getARObject() const {
    if (shouldNotSetToInactivePerFrame) {
        return ARObjectDuplicates.empty() ? nullptr : ARObjectDuplicates.front();
    }
    for (Velmora::SceneObject* instance : ARObjectDuplicates) {
        // Nothing is reserved here: until the caller activates the instance, another call returns
        // the same one.
        if (!instance->activeSelf()) return instance;
    }
    return nullptr;
}

void MarkerSettings::setAllARObjectsDisable() {
    if (shouldNotSetToInactivePerFrame) return;
    for (Velmora::SceneObject* instance : ARObjectDuplicates) {
        instance->SetActive(false);
    }
}

}  // namespace OpenCVVelmora
