#pragma once
// The live-camera screen: on every new camera picture, finds the markers and shows a virtual
// object on each (object mode), or moves the AR camera so that the first design's object is seen
// on the first marker (camera mode).
#include "presentation/screens/LiveCameraSample.h"

namespace VelmoraSample {

class WebCamVelmoraSample : public LiveCameraSample {
public:
    // false: objects move onto the markers; true: the AR camera moves.
    bool shouldMoveARCamera = false;

    void Update() override;
    std::unique_ptr<Velmora::Component> Clone() const override {
        return std::make_unique<WebCamVelmoraSample>(*this);
    }

private:
    void MoveARCameraToFirstMarker(const OpenCVVelmora::MarkerDetector::MarkerList& markers);
};

}  // namespace VelmoraSample
