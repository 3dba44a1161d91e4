#pragma once
// The licence screen: its texts live in its scene (a TextPanel); the behaviour only goes back.
#include "platform/Component.h"

namespace VelmoraSample {

class ShowLicense : public Velmora::ComponentOf<ShowLicense> {
public:
    void OnBackButton();
};

}  // namespace VelmoraSample
