/*
 * Turns the menu's button presses into screen loads. A handler passes one constant from
 * ScreenNames to the engine and keeps no state, so a new button needs a name there and a handler
 * here.
 */
#include "presentation/screens/VelmoraSample.h"

#include "platform/Engine.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

void VelmoraSample::OnShowLicenseButton() { engine().LoadScreen(ScreenNames::ShowLicense); }
void VelmoraSample::OnShowARMarkerButton() { engine().LoadScreen(ScreenNames::ShowARMarker); }
void VelmoraSample::OnTexture2DVelmoraSample() {
    engine().LoadScreen(ScreenNames::Texture2DVelmoraSample);
}
void VelmoraSample::OnWebCamVelmoraSample() {
    engine().LoadScreen(ScreenNames::WebCamVelmoraSample);
}
void VelmoraSample::OnGyroSensorVelmoraSample() {
    engine().LoadScreen(ScreenNames::GyroSensorVelmoraSample);
}

}  // namespace VelmoraSample
