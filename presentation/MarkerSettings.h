#pragma once
// One marker design that a screen reacts to, with the pool of virtual objects shown over markers of
// that design.
#include <cstdint>
#include <optional>
#include <vector>

#include "detection/MarkerDesign.h"
#include "platform/Component.h"
#include "platform/SceneObject.h"

namespace OpenCVVelmora {

// Behaviour component on a scene object of its own. The scene sets the public fields before the
// scene's objects are created; OnCreate then builds the pool.
//
// Ownership: the template `ARObject` belongs to the scene; the copies in `ARObjectDuplicates` are
// children of this component's object and live as long as it. Pointers returned by getARObject
// stay valid for the lifetime of the screen.
class MarkerSettings : public Velmora::ComponentOf<MarkerSettings> {
public:
    // The design this pool serves; unset is a configuration error for getMarkerId.
    std::optional<MarkerDesign> markerDesign;
    // The template object, which is also the pool's first instance. Not owned.
    Velmora::SceneObject* ARObject = nullptr;
    // Pool size: how many markers of this design can carry an object at once. Values below 1
    // become 1 on creation.
    std::int32_t displayableMaxCount = 0;
    // The pool in creation order: entry 0 is the template, the rest its copies. Filled by OnCreate.
    std::vector<Velmora::SceneObject*> ARObjectDuplicates;
    // A single instance that the per-frame hiding leaves alone (forces a pool of one).
    bool shouldNotSetToInactivePerFrame = false;

    // Builds the pool and hides every instance. Throws std::logic_error without a template, or
    // when the template is this component's object or one of its ancestors.
    void OnCreate() override;

    // The design's identifier, equal to the detector's id of a marker showing this design.
    // Throws std::logic_error without a design and std::invalid_argument when its data holds
    // fewer than gridSize * gridSize cells.
    std::int32_t getMarkerId() const;

    // The design, for building a detector. Throws std::logic_error when none is set.
    const MarkerDesign& getMarkerDesign() const;

    // A free instance (own active flag off) in pool order, or nullptr when all are shown. With
    // shouldNotSetToInactivePerFrame: always instance 0 (nullptr before the pool is built).
    Velmora::SceneObject* getARObject() const;

    // Hides every instance, unless shouldNotSetToInactivePerFrame is set.
    void setAllARObjectsDisable();
};

}  // namespace OpenCVVelmora
