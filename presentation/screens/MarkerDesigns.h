#pragma once
// The designs of a screen's marker settings, in order, for building its detector.
#include <vector>

#include "detection/MarkerDesign.h"
#include "presentation/MarkerSettings.h"

namespace VelmoraSample {

std::vector<OpenCVVelmora::MarkerDesign> DesignsOf(
    const std::vector<OpenCVVelmora::MarkerSettings*>& markerSettings);

}  // namespace VelmoraSample
