/*
 * Leads back from the licence screen by asking the engine for the menu screen.
 */
#include "presentation/screens/ShowLicense.h"

#include "platform/Engine.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

void ShowLicense::OnBackButton() { engine().LoadScreen(ScreenNames::VelmoraSample); }

}  // namespace VelmoraSample
