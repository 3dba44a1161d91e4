/*
 * Keeps the screens' names as shared string constants, so that code loading a screen and code
 * listing the screens use the same spelling.
 */
#pragma once
// The screens' names, as registered with the engine and used for loading.
#include <array>
#include <string>

namespace VelmoraSample::ScreenNames {

inline const std::string VelmoraSample = "VelmoraSample";
inline const std::string ShowLicense = "ShowLicense";
inline const std::string ShowARMarker = "ShowARMarker";
inline const std::string Texture2DVelmoraSample = "Texture2DVelmoraSample";
inline const std::string WebCamVelmoraSample = "WebCamVelmoraSample";
inline const std::string GyroSensorVelmoraSample = "GyroSensorVelmoraSample";

// The size is written by hand: a seventh name with the size left at 6 does not compile, while a
// larger size without a name leaves an empty string at the end.
inline std::array<std::string, 6> All() {
    return {VelmoraSample,          ShowLicense,         ShowARMarker,
            Texture2DVelmoraSample, WebCamVelmoraSample, GyroSensorVelmoraSample};
}

}  // namespace VelmoraSample::ScreenNames
