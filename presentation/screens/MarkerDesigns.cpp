/*
 * Collects the design out of a list of marker settings, keeping the order, so design i belongs to
 * settings entry i; a null entry throws, because skipping it would shift the later positions.
 */
#include "presentation/screens/MarkerDesigns.h"

#include <stdexcept>

namespace VelmoraSample {

std::vector<OpenCVVelmora::MarkerDesign> DesignsOf(
    const std::vector<OpenCVVelmora::MarkerSettings*>& markerSettings) {
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    designs.reserve(markerSettings.size());
    for (const auto* settings : markerSettings) {
        if (settings == nullptr) throw std::logic_error("markerSettings holds an empty entry");
        designs.push_back(settings->getMarkerDesign());
    }
    return designs;
}

}  // namespace VelmoraSample
