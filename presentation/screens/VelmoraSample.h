#pragma once
// The menu screen: one button per other screen.
#include "platform/Component.h"

namespace VelmoraSample {

class VelmoraSample : public Velmora::ComponentOf<VelmoraSample> {
public:
    void OnShowLicenseButton();
    void OnShowARMarkerButton();
    void OnTexture2DVelmoraSample();
    void OnWebCamVelmoraSample();
    void OnGyroSensorVelmoraSample();
};

}  // namespace VelmoraSample
