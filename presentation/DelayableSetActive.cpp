#include "presentation/DelayableSetActive.h"

#include "platform/SceneObject.h"

namespace VelmoraSample {

bool DelayableSetActive::IsPending() const {
    return static_cast<bool>(deactivateTask_) && IsTaskRunning(deactivateTask_);
}

void DelayableSetActive::SetActive(bool value, float delayTime) {
    if (value) {
        if (deactivateTask_) {
            StopTask(deactivateTask_);
            deactivateTask_ = {};
        }
        object().SetActive(true);
        return;
    }
    if (delayTime == 0.0f) {
        object().SetActive(false);
        return;
    }
    // Neither restarts nor extends a pending hide, so a marker lost for several frames is hidden
    // one delay after it was first missed.
    if (object().activeSelf() && !IsPending()) {
        DeactivateObject(delayTime);
    }
}

void DelayableSetActive::DeactivateObject(float delayTime) {
    deactivateTask_ = StartTask(DeactivateAfter(delayTime));
}

Velmora::Task DelayableSetActive::DeactivateAfter(float delayTime) {
    co_await Velmora::WaitForSeconds{delayTime};
    object().SetActive(false);
    deactivateTask_ = {};
}

}  // namespace VelmoraSample
