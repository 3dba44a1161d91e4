#pragma once
// The gyro screen: like the live-camera screen's object mode, but on every new camera picture the
// AR camera is first turned by the device's gyroscope, and the single object of a keep-visible
// entry is hidden half a second after its marker was last seen (through its DelayableSetActive).
#include "presentation/screens/LiveCameraSample.h"

namespace VelmoraSample {

class GyroSensorVelmoraSample : public LiveCameraSample {
public:
    // As the live-camera screen's, then switches the gyroscope on.
    void Start() override;
    void Update() override;
    // The helper's release, then the gyroscope off.
    void OnDisable() override;

    // Sets the AR camera's world rotation from the gyroscope's attitude a:
    // r = Q(90, x) * a * Q(180, z). Its position is not touched.
    void UpdateARCameraTransform();

    std::unique_ptr<Velmora::Component> Clone() const override {
        return std::make_unique<GyroSensorVelmoraSample>(*this);
    }

private:
    void ShowPlacedObject(Velmora::SceneObject& arObject) override;
    void HideObjects();
};

}  // namespace VelmoraSample
