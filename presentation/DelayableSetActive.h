#pragma once
// Hides its object after a delay of scene time unless the object is shown again first.
#include "platform/Component.h"
#include "platform/Task.h"

namespace VelmoraSample {

// Behaviour component on the object it controls. Two states: idle (no task) and pending (a
// delayed hide is waiting). The pending task belongs to this component and ends with it.
class DelayableSetActive : public Velmora::ComponentOf<DelayableSetActive> {
public:
    DelayableSetActive() = default;
    // A copy starts idle: the engine does not copy tasks, so the handle must not be copied either.
    DelayableSetActive(const DelayableSetActive& other) : ComponentOf<DelayableSetActive>(other) {}

    // value true: cancels a pending hide and shows the object now (delayTime unused).
    // value false, delayTime exactly 0: hides the object now; a pending hide stays pending.
    // value false, any other delayTime (seconds of scene time, negative included): when the
    // object's own flag is on and nothing is pending, hides it after delayTime; else nothing.
    void SetActive(bool value, float delayTime);

    // The pending delayed-hide task, or an empty handle when idle.
    Velmora::TaskHandle deactivateTask() const { return deactivateTask_; }

private:
    void DeactivateObject(float delayTime);
    Velmora::Task DeactivateAfter(float delayTime);
    bool IsPending() const;

    Velmora::TaskHandle deactivateTask_{};
};

}  // namespace VelmoraSample
